// PNG rows through libpng's sequential reader, every colour type expanded to
// 8-bit RGBA (16-bit samples keep their high byte; tRNS becomes alpha; grey
// is copied to R, G and B; palette indices are looked up here, so that one
// past the palette's end fails).
//
// libpng reports errors by calling our error function, which records the
// text and longjmps back to the setjmp in one of the Guarded* functions
// below. Those functions hold only trivially destructible locals and call
// nothing but libpng, so the jump skips no C++ destructor; every object
// with a destructor lives in the caller, outside the jump. Reading calls
// into libpng happen only inside them; creation and destruction outside
// cannot raise errors.
//
// A source image that libpng would read "as best it can" is refused
// instead: benign errors (too much image data, extra compressed data, a
// chunk longer than allowed, a broken tRNS) are errors, so is a CRC
// mismatch in any chunk, and a warning fails the call it came from. The
// ancillary chunks the pixels do not depend on (all but tRNS) are skipped
// unread, so neither their content nor their claimed length costs memory.
// Every chunk length is checked against what is left of the input before
// libpng sees it, and the image's raw data against what the file could
// inflate to, so memory follows the file, not what its header claims.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/row_decoder.h"

namespace velto::imaging::internal {
namespace {

// Deflate turns one compressed bit into at most 129 bytes (a 258-byte match
// coded in two 1-bit codes): no valid file holds more raw image data than
// this many times its own size.
constexpr uint64_t kMaxInflateRatio = 1032;
// libpng's own default; set explicitly because the size checks rely on it.
constexpr png_uint_32 kMaxSide = 1000000;
// The chunks we keep are tiny (PLTE, tRNS); a longer chunk of any kind but
// IDAT is refused rather than skipped.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{64} << 20;
// Ancillary chunks are not stored at all; this only bounds libpng's cache
// should one ever be.
constexpr png_uint_32 kMaxCachedChunks = 16;

struct PngErrorState {
  std::jmp_buf jump;
  char message[256];
  // The first warning, which fails the call that raised it.
  bool warned;
  char warning[256];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text);
  std::longjmp(state->jump, 1);
}

// libpng goes on after a warning, so it must return; the call that raised
// it is failed once it is back.
void OnPngWarning(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  if (state->warned) return;
  state->warned = true;
  std::snprintf(state->warning, sizeof state->warning, "%s", text);
}

// Where libpng's bytes come from, and what it may still ask for.
struct PngSource {
  explicit PngSource(ByteInput in) : input(std::move(in)) {}
  ByteInput input;
  // Set once every row is read: image data after that is too much.
  bool rowsDone = false;
};

uint32_t Be32(const png_byte* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void ReadPngBytes(png_structp png, png_bytep out, size_t n) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->input.Read(out, n) != n) {
    png_error(png, source->input.failed() ? "read error" : "unexpected EOF");
  }
  // libpng reads a chunk's length and type in one call of 8 bytes, and may
  // allocate the length before it reads the data: a chunk (and its CRC)
  // that does not fit in what is left ends the file early.
  if ((png_get_io_state(png) & PNG_IO_MASK_LOC) != PNG_IO_CHUNK_HDR || n != 8) return;
  const uint32_t length = Be32(out);
  const auto left = source->input.remaining();
  if (left && uint64_t{length} + 4 > *left) png_error(png, "unexpected EOF");
  if (source->rowsDone && length > 0 && std::memcmp(out + 4, "IDAT", 4) == 0) {
    png_error(png, "IDAT: Extra compressed data");
  }
}

// Bytes of filtered image data (filter byte plus packed samples per row,
// per interlace pass) that the IDAT stream must inflate to.
uint64_t RawDataBytes(png_uint_32 width, png_uint_32 height, int bitsPerPixel, bool interlaced) {
  auto rowsOf = [&](uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return uint64_t{0};
    return h * (1 + (w * static_cast<uint64_t>(bitsPerPixel) + 7) / 8);
  };
  if (!interlaced) return rowsOf(width, height);
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    total += rowsOf(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
  }
  return total;
}

struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool interlaced = false;
  int fileBitsPerPixel = 0;  // as stored, before the transforms
};

// Reads the chunks up to the image data and the header's fields.
bool GuardedReadInfo(png_structp png, png_infop info, PngErrorState* state, PngLayout* out) {
  if (setjmp(state->jump)) return false;
  png_read_info(png, info);
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &out->width, &out->height, &depth, &colour, &interlace, nullptr,
               nullptr);
  out->interlaced = interlace != PNG_INTERLACE_NONE;
  out->fileBitsPerPixel = depth * png_get_channels(png, info);
  return true;
}

// An indexed image's colours. We expand the indices ourselves: libpng
// checks them against the palette only when it leaves them alone, and
// would turn an index past the palette's end into black.
struct PngPalette {
  int entries = 0;  // 0 for images of other colour types
  uint8_t rgba[256][4] = {};
};

// Sets the transforms to 8-bit RGBA (indices to one byte per pixel for an
// indexed image); libpng allocates its row buffers here.
bool GuardedSetUpRows(png_structp png, png_infop info, PngErrorState* state, PngPalette* palette,
                      size_t* rowBytes) {
  if (setjmp(state->jump)) return false;
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (hasTrns) png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
    palette->entries = colours != nullptr && count > 0 && count <= 256 ? count : 0;
    for (int i = 0; i < palette->entries; ++i) {
      palette->rgba[i][0] = colours[i].red;
      palette->rgba[i][1] = colours[i].green;
      palette->rgba[i][2] = colours[i].blue;
      palette->rgba[i][3] = i < alphaCount && alpha != nullptr ? alpha[i] : 0xff;
    }
    if (depth < 8) png_set_packing(png);
  } else {
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !hasTrns) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

// Turns a row of indices (one byte per pixel, at the row's start) into
// RGBA in place, right to left; false at an index past the palette.
bool ExpandIndices(const PngPalette& palette, uint8_t* row, int width) {
  for (int x = width - 1; x >= 0; --x) {
    const uint8_t index = row[x];
    if (index >= palette.entries) return false;
    std::memcpy(row + ptrdiff_t{x} * 4, palette.rgba[index], 4);
  }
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
  explicit PngDecoder(ByteInput input) : source_(std::move(input)) {}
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
    png_set_read_fn(png_, &source_, ReadPngBytes);
    png_set_benign_errors(png_, 0);
    png_set_crc_action(png_, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // All known ancillary chunks but tRNS, and every unknown one.
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_user_limits(png_, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png_, kMaxChunkBytes);
    png_set_chunk_cache_max(png_, kMaxCachedChunks);
    PngLayout layout;
    if (!GuardedReadInfo(png_, info_, &errors_, &layout)) return LibraryFailure();
    if (errors_.warned) return WarningFailure();
    if (layout.width > 0x7fffffffu || layout.height > 0x7fffffffu) {
      return Fail("png: image too large: " + std::to_string(layout.width) + "x" +
                  std::to_string(layout.height));
    }
    width_ = static_cast<int>(layout.width);
    height_ = static_cast<int>(layout.height);
    interlaced_ = layout.interlaced;
    const uint64_t raw = RawDataBytes(layout.width, layout.height, layout.fileBitsPerPixel,
                                      layout.interlaced);
    if (const auto size = source_.input.size(); size && raw / kMaxInflateRatio > *size) {
      // Reported at the first rows read; nothing is set up for them.
      claimError_ = "png: " + std::to_string(*size) + " bytes cannot hold a " +
                     std::to_string(width_) + "x" + std::to_string(height_) + " image";
      return Ok();
    }
    size_t rowBytes = 0;
    if (!GuardedSetUpRows(png_, info_, &errors_, &palette_, &rowBytes)) return LibraryFailure();
    if (errors_.warned) return WarningFailure();
    const bool indexed = png_get_color_type(png_, info_) == PNG_COLOR_TYPE_PALETTE;
    if (rowBytes != static_cast<size_t>(width_) * (indexed ? 1 : kBytesPerPixel)) {
      return Fail("png: unsupported pixel layout");
    }
    indexed_ = indexed;
    return Ok();
  }

  Status CheckClaimedSize() const override {
    if (claimError_) return Fail(*claimError_);
    return Ok();
  }

  ImageFormat format() const override { return ImageFormat::kPng; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool BuffersWholeImage() const override { return interlaced_; }

  Status ReadRows(const RasterView& dest, int firstRow) override {
    if (!interlaced_) {
      if (!GuardedReadRows(png_, &errors_, dest.pixels(), dest.stride(), dest.height())) {
        return LibraryFailure();
      }
      if (errors_.warned) return WarningFailure();
      if (auto st = Expand(dest); !st) return st;
    } else if (firstRow == 0 && dest.height() == height_) {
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
      DrawSrc(dest, 0, 0, whole_.Sub(0, firstRow, width_, firstRow + dest.height()));
    }
    if (firstRow + dest.height() == height_) {
      whole_ = Raster();
      source_.rowsDone = true;
      if (!GuardedReadEnd(png_, &errors_)) return LibraryFailure();
      if (errors_.warned) return WarningFailure();
    }
    return Ok();
  }

 private:
  Status ReadInterlaced(const RasterView& dest) {
    std::vector<png_bytep> rows(static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y) rows[static_cast<size_t>(y)] = dest.Row(y);
    if (!GuardedReadImage(png_, &errors_, rows.data())) return LibraryFailure();
    if (errors_.warned) return WarningFailure();
    return Expand(dest);
  }

  Status Expand(const RasterView& rows) const {
    if (!indexed_) return Ok();
    for (int y = 0; y < rows.height(); ++y) {
      // libpng's words for the same finding.
      if (!ExpandIndices(palette_, rows.Row(y), rows.width())) {
        return Fail("png: Read palette index exceeding num_palette");
      }
    }
    return Ok();
  }

  Status LibraryFailure() const { return Fail(std::string("png: ") + errors_.message); }
  Status WarningFailure() const { return Fail(std::string("png: ") + errors_.warning); }

  PngSource source_;
  std::optional<std::string> claimError_;
  PngErrorState errors_{};
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool interlaced_ = false;
  bool indexed_ = false;
  PngPalette palette_;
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
