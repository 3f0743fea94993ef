// The stored form of an RGBA view (level 0) is png_stored_encode.cpp's,
// written directly. Every other form goes through libpng's write path with
// its error function replaced: errors record the text and longjmp back to
// GuardedWrite, whose frame holds only trivially destructible locals, so no
// C++ destructor is skipped. Output goes through a small write callback
// into either a std::string or a FILE*.
#include "imaging/png_encode.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>

#include "imaging/png_stored_encode.h"
#include "util/fs.h"
#include "util/sys_file.h"

namespace velto::imaging {
namespace {

struct PngWriteState {
  std::jmp_buf jump;
  char message[256];
  std::string* memory = nullptr;  // one of the two sinks
  std::FILE* file = nullptr;
  int writeErrno = 0;
  bool outOfMemory = false;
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
      state->writeErrno = errno;
      png_error(png, "write error");
    }
    return;
  }
  try {
    state->memory->append(reinterpret_cast<const char*>(data), n);
  } catch (const std::bad_alloc&) {
    state->outOfMemory = true;
  }
  // Raised outside the catch so that no exception is in flight on the jump.
  if (state->outOfMemory) png_error(png, "out of memory");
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

// Writes a palette image; false after an error recorded in state.
bool GuardedWritePalette(png_structp png, png_infop info, PngWriteState* state,
                         const PaletteImage* image, int level, int depth, int transparent) {
  if (setjmp(state->jump)) return false;
  png_set_write_fn(png, state, WritePngBytes, FlushPng);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image->Width),
               static_cast<png_uint_32>(image->Height), depth, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[256];
  png_byte alphas[256];
  const int n = static_cast<int>(image->Palette.size());
  for (int i = 0; i < n; ++i) {
    colours[i] = {image->Palette[static_cast<size_t>(i)][0], image->Palette[static_cast<size_t>(i)][1],
                  image->Palette[static_cast<size_t>(i)][2]};
    alphas[i] = image->Palette[static_cast<size_t>(i)][3];
  }
  png_set_PLTE(png, info, colours, n);
  if (transparent > 0) png_set_tRNS(png, info, alphas, transparent, nullptr);
  png_set_compression_level(png, level);
  // Palette rows gain nothing from filtering.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  // One byte per index in memory; libpng packs them for depths below 8.
  if (depth < 8) png_set_packing(png);
  for (int y = 0; y < image->Height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image->Indices.data() +
                                              static_cast<size_t>(y) * static_cast<size_t>(image->Width)));
  }
  png_write_end(png, nullptr);
  return true;
}

// The smallest PNG bit depth whose indexes reach every palette entry.
int PaletteDepth(size_t colours) {
  if (colours <= 2) return 1;
  if (colours <= 4) return 2;
  if (colours <= 16) return 4;
  return 8;
}

}  // namespace

Status CheckPaletteImage(const PaletteImage& image) {
  if (image.Width <= 0 || image.Height <= 0) {
    return Fail("png: invalid image size " + std::to_string(image.Width) + "x" +
                std::to_string(image.Height));
  }
  if (image.Palette.empty() || image.Palette.size() > 256) {
    return Fail("png: invalid palette of " + std::to_string(image.Palette.size()) + " colours");
  }
  if (image.Indices.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height)) {
    return Fail("png: palette image has " + std::to_string(image.Indices.size()) + " indexes for " +
                std::to_string(image.Width) + "x" + std::to_string(image.Height));
  }
  for (uint8_t index : image.Indices) {
    if (index >= image.Palette.size()) return Fail("png: palette index " + std::to_string(index) + " out of range");
  }
  return Ok();
}

namespace {

// Either an RGBA view or a palette image, written through one encoder.
struct EncodeSource {
  const ConstRasterView* rgba = nullptr;
  const PaletteImage* palette = nullptr;
};

Status Encode(const EncodeSource& source, int level, PngWriteState* state) {
  if (source.rgba != nullptr && source.rgba->empty()) {
    return Fail("png: invalid image size " + std::to_string(source.rgba->width()) + "x" +
                std::to_string(source.rgba->height()));
  }
  if (level < -1 || level > 9) return Fail("png: invalid compression level " + std::to_string(level));
  int transparent = 0;
  if (source.palette != nullptr) {
    // The public entry points checked the palette image before a file was
    // made.
    for (size_t i = 0; i < source.palette->Palette.size(); ++i) {
      if (source.palette->Palette[i][3] != 255) transparent = static_cast<int>(i) + 1;
    }
  }
  const bool opaque = source.rgba != nullptr && IsOpaque(*source.rgba);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
  if (png == nullptr) return Fail("png: cannot create encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Fail("png: cannot create encoder");
  }
  const bool ok =
      source.rgba != nullptr
          ? GuardedWrite(png, info, state, source.rgba, level, opaque)
          : GuardedWritePalette(png, info, state, source.palette, level,
                                PaletteDepth(source.palette->Palette.size()), transparent);
  png_destroy_write_struct(&png, &info);
  if (ok) return Ok();
  if (state->writeErrno != 0) return Fail("write: " + util::ErrnoText(state->writeErrno));
  return Fail(std::string("png: ") + state->message);
}

Result<std::string> EncodeToMemory(const EncodeSource& source, int level) {
  std::string out;
  PngWriteState state{};
  state.memory = &out;
  if (auto st = Encode(source, level, &state); !st) return Fail(st.error());
  return out;
}

Status EncodeToFile(const std::string& path, const EncodeSource& source, int level) {
  std::FILE* f = util::sys::OpenStream(path, "wb");
  if (f == nullptr) return Fail("open " + path + ": " + util::ErrnoText(errno));
  std::setvbuf(f, nullptr, _IOFBF, 1 << 18);
  PngWriteState state{};
  state.file = f;
  Status st = Encode(source, level, &state);
  if (std::fclose(f) != 0 && st) st = Fail("write " + path + ": " + util::ErrnoText(errno));
  if (!st && state.writeErrno != 0) {
    st = Fail("write " + path + ": " + util::ErrnoText(state.writeErrno));
  }
  // A half-written file would pass for a tile or a pre-tile: none is left.
  if (!st) util::sys::RemoveFile(path);
  return st;
}

}  // namespace

Result<std::string> EncodePng(const ConstRasterView& image, int level) {
  if (level == kPngNoCompression) return EncodeStoredPng(image);
  return EncodeToMemory({.rgba = &image}, level);
}

Status EncodePngFile(const std::string& path, const ConstRasterView& image, int level) {
  if (level != kPngNoCompression) return EncodeToFile(path, {.rgba = &image}, level);
  // The stored form is built whole in memory, then written in one piece.
  auto bytes = EncodeStoredPng(image);
  if (!bytes) return Fail(bytes.error());
  std::FILE* f = util::sys::OpenStream(path, "wb");
  if (f == nullptr) return Fail("open " + path + ": " + util::ErrnoText(errno));
  int err = 0;
  if (std::fwrite(bytes->data(), 1, bytes->size(), f) != bytes->size()) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err == 0) return Ok();
  util::sys::RemoveFile(path);
  return Fail("write " + path + ": " + util::ErrnoText(err));
}

Result<std::string> EncodePalettePng(const PaletteImage& image, int level) {
  if (auto st = CheckPaletteImage(image); !st) return Fail(st.error());
  return EncodeToMemory({.palette = &image}, level);
}

Status EncodePalettePngFile(const std::string& path, const PaletteImage& image, int level) {
  if (auto st = CheckPaletteImage(image); !st) return st;
  return EncodeToFile(path, {.palette = &image}, level);
}

}  // namespace velto::imaging
