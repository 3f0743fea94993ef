// PNG rows through libpng's sequential reader, every colour type expanded to
// 8-bit RGBA (16-bit samples keep their high byte; palette and tRNS become
// alpha; grey is copied to R, G and B).
//
// libpng reports errors by calling our error function, which records the
// text and longjmps back to the setjmp in one of the Guarded* functions
// below. Those functions hold only trivially destructible locals and call
// nothing but libpng, so the jump skips no C++ destructor; every object
// with a destructor lives in the caller, outside the jump. Reading calls
// into libpng happen only inside them; creation and destruction outside
// cannot raise errors.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/row_decoder.h"

namespace velto::imaging::internal {
namespace {

struct PngErrorState {
  std::jmp_buf jump;
  char message[256];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text);
  std::longjmp(state->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadPngBytes(png_structp png, png_bytep out, size_t n) {
  auto* input = static_cast<ByteInput*>(png_get_io_ptr(png));
  if (input->Read(out, n) != n) png_error(png, input->failed() ? "read error" : "unexpected EOF");
}

struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool interlaced = false;
  size_t row_bytes = 0;
};

// Reads the header and sets the transforms to 8-bit RGBA.
bool GuardedReadHeader(png_structp png, png_infop info, PngErrorState* state, PngLayout* out) {
  if (setjmp(state->jump)) return false;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->width = width;
  out->height = height;
  out->interlaced = interlace != PNG_INTERLACE_NONE;
  out->row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool GuardedReadRows(png_structp png, PngErrorState* state, uint8_t* first, ptrdiff_t stride,
                     int count) {
  if (setjmp(state->jump)) return false;
  for (int i = 0; i < count; ++i) png_read_row(png, first + stride * i, nullptr);
  return true;
}

bool GuardedReadImage(png_structp png, PngErrorState* state, png_bytepp rows) {
  if (setjmp(state->jump)) return false;
  png_read_image(png, rows);
  return true;
}

bool GuardedReadEnd(png_structp png, PngErrorState* state) {
  if (setjmp(state->jump)) return false;
  png_read_end(png, nullptr);
  return true;
}

class PngDecoder final : public RowDecoder {
 public:
  explicit PngDecoder(ByteInput input) : input_(std::move(input)) {}
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;
  ~PngDecoder() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }

  Status Open() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, OnPngError, OnPngWarning);
    if (png_ == nullptr) return Fail("png: cannot create decoder");
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return Fail("png: cannot create decoder");
    png_set_read_fn(png_, &input_, ReadPngBytes);
    PngLayout layout;
    if (!GuardedReadHeader(png_, info_, &errors_, &layout)) return LibraryFailure();
    if (layout.width > 0x7fffffffu || layout.height > 0x7fffffffu) {
      return Fail("png: image too large: " + std::to_string(layout.width) + "x" +
                  std::to_string(layout.height));
    }
    width_ = static_cast<int>(layout.width);
    height_ = static_cast<int>(layout.height);
    interlaced_ = layout.interlaced;
    if (layout.row_bytes != static_cast<size_t>(width_) * kBytesPerPixel) {
      return Fail("png: unsupported pixel layout");
    }
    return Ok();
  }

  ImageFormat format() const override { return ImageFormat::kPng; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool buffers_whole_image() const override { return interlaced_; }

  Status ReadRows(const RasterView& dest, int first_row) override {
    if (!interlaced_) {
      if (!GuardedReadRows(png_, &errors_, dest.pixels(), dest.stride(), dest.height())) {
        return LibraryFailure();
      }
    } else if (first_row == 0 && dest.height() == height_) {
      // The whole image in one go: decode straight into the caller's raster.
      if (auto st = ReadInterlaced(dest); !st) return st;
    } else {
      // Interlaced rows only exist once every pass is read, so the first
      // band decodes the whole image and later bands copy from it.
      if (whole_.empty()) {
        auto whole = Raster::Create(width_, height_);
        if (!whole) return FailWrap("png: ", whole.error());
        whole_ = std::move(*whole);
        if (auto st = ReadInterlaced(whole_.view()); !st) return st;
      }
      DrawSrc(dest, 0, 0, whole_.Sub(0, first_row, width_, first_row + dest.height()));
    }
    if (first_row + dest.height() == height_) {
      whole_ = Raster();
      if (!GuardedReadEnd(png_, &errors_)) return LibraryFailure();
    }
    return Ok();
  }

 private:
  Status ReadInterlaced(const RasterView& dest) {
    std::vector<png_bytep> rows(static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y) rows[static_cast<size_t>(y)] = dest.Row(y);
    if (!GuardedReadImage(png_, &errors_, rows.data())) return LibraryFailure();
    return Ok();
  }

  Status LibraryFailure() const { return Fail(std::string("png: ") + errors_.message); }

  ByteInput input_;
  PngErrorState errors_{};
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool interlaced_ = false;
  Raster whole_;
};

}  // namespace

Result<std::unique_ptr<RowDecoder>> OpenPngDecoder(ByteInput input) {
  std::unique_ptr<PngDecoder> decoder(new (std::nothrow) PngDecoder(std::move(input)));
  if (!decoder) return Fail("png: out of memory");
  if (auto st = decoder->Open(); !st) return Fail(st.error());
  return std::unique_ptr<RowDecoder>(std::move(decoder));
}

}  // namespace velto::imaging::internal
