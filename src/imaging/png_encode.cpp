// libpng's write path with its error function replaced: errors record the
// text and longjmp back to GuardedWrite, whose frame holds only trivially
// destructible locals, so no C++ destructor is skipped. Output goes through
// a small write callback into either a std::string or a FILE*.
#include "imaging/png_encode.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>

#include "util/fs.h"

namespace velto::imaging {
namespace {

struct PngWriteState {
  std::jmp_buf jump;
  char message[256];
  std::string* memory = nullptr;  // one of the two sinks
  std::FILE* file = nullptr;
  int write_errno = 0;
  bool out_of_memory = false;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text);
  std::longjmp(state->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void WritePngBytes(png_structp png, png_bytep data, size_t n) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  if (state->file != nullptr) {
    if (std::fwrite(data, 1, n, state->file) != n) {
      state->write_errno = errno;
      png_error(png, "write error");
    }
    return;
  }
  try {
    state->memory->append(reinterpret_cast<const char*>(data), n);
  } catch (const std::bad_alloc&) {
    state->out_of_memory = true;
  }
  // Raised outside the catch so that no exception is in flight on the jump.
  if (state->out_of_memory) png_error(png, "out of memory");
}

void FlushPng(png_structp) {}

// Writes the whole image; false after an error recorded in state.
bool GuardedWrite(png_structp png, png_infop info, PngWriteState* state,
                  const ConstRasterView* image, int level, bool opaque) {
  if (setjmp(state->jump)) return false;
  png_set_write_fn(png, state, WritePngBytes, FlushPng);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image->width()),
               static_cast<png_uint_32>(image->height()), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  if (level == 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // Larger IDAT chunks: fewer chunk headers and CRC restarts.
  png_set_compression_buffer_size(png, 1 << 18);
  png_write_info(png, info);
  // Rows stay RGBA in memory; for an RGB file libpng drops the 4th byte.
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < image->height(); ++y) {
    png_write_row(png, const_cast<png_bytep>(image->Row(y)));
  }
  png_write_end(png, nullptr);
  return true;
}

Status Encode(const ConstRasterView& image, int level, PngWriteState* state) {
  if (image.empty()) {
    return Fail("png: invalid image size " + std::to_string(image.width()) + "x" +
                std::to_string(image.height()));
  }
  if (level < -1 || level > 9) return Fail("png: invalid compression level " + std::to_string(level));
  const bool opaque = IsOpaque(image);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
  if (png == nullptr) return Fail("png: cannot create encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Fail("png: cannot create encoder");
  }
  const bool ok = GuardedWrite(png, info, state, &image, level, opaque);
  png_destroy_write_struct(&png, &info);
  if (ok) return Ok();
  if (state->write_errno != 0) return Fail("write: " + util::ErrnoText(state->write_errno));
  return Fail(std::string("png: ") + state->message);
}

}  // namespace

Result<std::string> EncodePng(const ConstRasterView& image, int level) {
  std::string out;
  PngWriteState state{};
  state.memory = &out;
  try {
    // Stored deflate: the file is the pixels plus a few bytes per row and
    // per 64 KiB block, so one allocation holds it.
    if (level == kPngNoCompression && !image.empty()) {
      const size_t pixels = static_cast<size_t>(image.width()) * static_cast<size_t>(image.height());
      out.reserve(pixels * 4 + pixels / 2048 + static_cast<size_t>(image.height()) + 4096);
    }
  } catch (const std::bad_alloc&) {
    return Fail("out of memory encoding png");
  }
  if (auto st = Encode(image, level, &state); !st) return Fail(st.error());
  return out;
}

Status EncodePngFile(const std::string& path, const ConstRasterView& image, int level) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (f == nullptr) return Fail("open " + path + ": " + util::ErrnoText(errno));
  std::setvbuf(f, nullptr, _IOFBF, 1 << 18);
  PngWriteState state{};
  state.file = f;
  Status st = Encode(image, level, &state);
  if (std::fclose(f) != 0 && st) st = Fail("write " + path + ": " + util::ErrnoText(errno));
  if (!st && state.write_errno != 0) {
    st = Fail("write " + path + ": " + util::ErrnoText(state.write_errno));
  }
  // A half-written file would pass for a tile or a pre-tile: none is left.
  if (!st) ::unlink(path.c_str());
  return st;
}

}  // namespace velto::imaging
