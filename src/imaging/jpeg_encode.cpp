// libjpeg's compress path with its error_exit replaced: errors format the
// library's text and longjmp back to GuardedCompress, whose frame holds only
// trivially destructible locals, so no C++ destructor is skipped. Output
// goes to libjpeg's memory destination, whose malloc'd buffer is freed here.
#include "imaging/jpeg_encode.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include <jpeglib.h>

namespace velto::imaging {
namespace {

struct JpegWriteState {
  jpeg_error_mgr manager;  // first member: libjpeg hands back its address
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // Owned by libjpeg's memory destination until it is freed below; kept
  // here, not in a local, so its value survives the longjmp.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<JpegWriteState*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

void OnJpegMessage(j_common_ptr, int) {}

// A row laid over the background (jpeg_encode.h), into `out`, or the row
// itself when all its pixels are opaque.
const uint8_t* OverBackground(const uint8_t* row, int width, Rgb8 background, uint8_t* out) {
  bool opaque = true;
  for (int x = 0; x < width && opaque; ++x) opaque = row[x * 4 + 3] == 255;
  if (opaque) return row;
  const unsigned bg[3] = {background.R, background.G, background.B};
  for (int x = 0; x < width; ++x) {
    const unsigned a = row[x * 4 + 3];
    for (int c = 0; c < 3; ++c)
      out[x * 4 + c] = static_cast<uint8_t>((row[x * 4 + c] * a + bg[c] * (255 - a) + 127) / 255);
    out[x * 4 + 3] = 255;
  }
  return out;
}

// `scratch` holds one row when there is a background.
bool GuardedCompress(jpeg_compress_struct* cinfo, JpegWriteState* state,
                     const ConstRasterView* image, int quality, const Rgb8* background,
                     uint8_t* scratch) {
  if (setjmp(state->jump)) return false;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &state->buffer, &state->size);
  cinfo->image_width = static_cast<JDIMENSION>(image->width());
  cinfo->image_height = static_cast<JDIMENSION>(image->height());
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    const uint8_t* pixels = image->Row(static_cast<int>(cinfo->next_scanline));
    if (background != nullptr) pixels = OverBackground(pixels, image->width(), *background, scratch);
    JSAMPROW row[1] = {const_cast<JSAMPROW>(pixels)};
    jpeg_write_scanlines(cinfo, row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

Result<std::string> Encode(const ConstRasterView& image, int quality, std::optional<Rgb8> background) {
  if (image.empty()) return Fail("jpeg: empty image");
  std::vector<uint8_t> scratch;
  try {
    if (background) scratch.resize(static_cast<size_t>(image.width()) * 4);
  } catch (const std::bad_alloc&) {
    return Fail("jpeg: out of memory");
  }
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  JpegWriteState state;
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&state.manager);
  state.manager.error_exit = OnJpegError;
  state.manager.emit_message = OnJpegMessage;
  state.message[0] = '\0';
  const bool ok = GuardedCompress(&cinfo, &state, &image, quality, background ? &*background : nullptr,
                                  scratch.data());
  jpeg_destroy_compress(&cinfo);
  std::string out;
  if (ok) out.assign(reinterpret_cast<const char*>(state.buffer), state.size);
  std::free(state.buffer);
  if (!ok) return Fail(std::string("jpeg: ") + state.message);
  return out;
}

}  // namespace

Result<std::string> EncodeJpeg(const ConstRasterView& image, int quality) {
  return Encode(image, quality, std::nullopt);
}

Result<std::string> EncodeJpeg(const ConstRasterView& image, int quality, Rgb8 background) {
  return Encode(image, quality, background);
}

}  // namespace velto::imaging
