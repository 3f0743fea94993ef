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

bool GuardedCompress(jpeg_compress_struct* cinfo, JpegWriteState* state,
                     const ConstRasterView* image, int quality) {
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
    JSAMPROW row[1] = {
        const_cast<JSAMPROW>(image->Row(static_cast<int>(cinfo->next_scanline)))};
    jpeg_write_scanlines(cinfo, row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

Result<std::string> EncodeJpeg(const ConstRasterView& image, int quality) {
  if (image.empty()) return Fail("jpeg: empty image");
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  JpegWriteState state;
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&state.manager);
  state.manager.error_exit = OnJpegError;
  state.manager.emit_message = OnJpegMessage;
  state.message[0] = '\0';
  const bool ok = GuardedCompress(&cinfo, &state, &image, quality);
  jpeg_destroy_compress(&cinfo);
  std::string out;
  if (ok) out.assign(reinterpret_cast<const char*>(state.buffer), state.size);
  std::free(state.buffer);
  if (!ok) return Fail(std::string("jpeg: ") + state.message);
  return out;
}

}  // namespace velto::imaging
