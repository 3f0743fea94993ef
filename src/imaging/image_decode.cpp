/*
 * Opens a PNG or JPEG row decoder chosen from the first bytes of a file or memory buffer, and
 * wraps it in BandDecoder, which hands rows out top to bottom while tracking the next row. Once
 * any step fails, BandDecoder keeps that error and answers every later call with it. The first
 * read of rows runs the decoder's claimed-size check, so ReadBand and the whole-image functions
 * allocate pixels only after it passes. Out-of-memory exceptions while opening or decoding become
 * error values.
 */
#include "imaging/image_decode.h"

#include <cstring>
#include <new>
#include <utility>

#include "imaging/row_decoder.h"

namespace velto::imaging {
namespace {

using internal::ByteInput;
using internal::RowDecoder;

// PNG needs all eight signature bytes, while JPEG needs only FF D8, so an input of just two bytes
// can still be handed to the JPEG decoder.
Result<std::unique_ptr<RowDecoder>> OpenByContent(ByteInput input) {
  unsigned char head[8] = {};
  const size_t got = input.Peek(head, sizeof head);
  static constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == sizeof head && std::memcmp(head, kPngSignature, sizeof head) == 0) {
    return internal::OpenPngDecoder(std::move(input));
  }
  if (got >= 2 && head[0] == 0xff && head[1] == 0xd8) {
    return internal::OpenJpegDecoder(std::move(input));
  }
  return Fail("image: unknown format");
}

Result<Raster> DecodeWhole(Result<BandDecoder> decoder) {
  if (!decoder) return Fail(decoder.error());
  // A size no raster may have is refused as such; one the file cannot hold
  // is refused before its pixels are allocated.
  if (auto st = CheckRasterSize(decoder->width(), decoder->height()); !st) return Fail(st.error());
  // The empty view has height 0, so as the first call ReadRows runs only the claimed-size check
  // and returns without decoding any rows.
  if (auto st = decoder->ReadRows(RasterView()); !st) return Fail(st.error());
  auto raster = Raster::Create(decoder->width(), decoder->height());
  if (!raster) return raster;
  if (auto st = decoder->ReadRows(raster->view()); !st) return Fail(st.error());
  return raster;
}

}  // namespace

BandDecoder::BandDecoder(std::unique_ptr<RowDecoder> impl) : impl_(std::move(impl)) {}
BandDecoder::BandDecoder(BandDecoder&&) noexcept = default;
BandDecoder& BandDecoder::operator=(BandDecoder&&) noexcept = default;
BandDecoder::~BandDecoder() = default;

Result<BandDecoder> BandDecoder::OpenFile(const std::string& path) {
  try {
    auto input = ByteInput::OpenFile(path);
    if (!input) return Fail(input.error());
    auto impl = OpenByContent(std::move(*input));
    if (!impl) return Fail(impl.error());
    return BandDecoder(std::move(*impl));
  } catch (const std::bad_alloc&) {
    return Fail("out of memory opening " + path);
  }
}

Result<BandDecoder> BandDecoder::OpenBytes(std::string_view data) {
  try {
    auto impl = OpenByContent(ByteInput::FromMemory(data));
    if (!impl) return Fail(impl.error());
    return BandDecoder(std::move(*impl));
  } catch (const std::bad_alloc&) {
    return Fail("out of memory opening image");
  }
}

ImageFormat BandDecoder::format() const { return impl_->format(); }
int BandDecoder::width() const { return impl_->width(); }
int BandDecoder::height() const { return impl_->height(); }
bool BandDecoder::BuffersWholeImage() const { return impl_->BuffersWholeImage(); }

Status BandDecoder::Spend(Error error) {
  // The library's state is undefined after an error: never call it again.
  failure_ = std::make_unique<Error>(error);
  // With nextRow_ at height(), rows_left() reports 0, so a caller that reads until no rows are
  // left stops.
  nextRow_ = height();
  return Fail(std::move(error));
}

Status BandDecoder::ReadRows(const RasterView& dest) {
  if (failure_) return Fail(*failure_);
  if (nextRow_ == 0) {
    if (auto st = impl_->CheckClaimedSize(); !st) return Spend(st.error());
  }
  if (dest.height() == 0) return Ok();
  // A band that does not fit is refused without spending the decoder. For example, with an image
  // 100 pixels wide and 30 rows left, a 100x40 band fails, but a 100x30 band may still follow.
  if (dest.width() != width() || dest.height() < 0 || dest.height() > rows_left()) {
    return Fail("image: band of " + std::to_string(dest.width()) + "x" +
                std::to_string(dest.height()) + " does not fit the " +
                std::to_string(rows_left()) + " rows left of a " + std::to_string(width()) +
                " pixel wide image");
  }
  Status st;
  try {
    st = impl_->ReadRows(dest, nextRow_);
  } catch (const std::bad_alloc&) {
    st = Fail("out of memory decoding image");
  }
  if (!st) return Spend(st.error());
  // The row counter advances only after success, so the next call continues directly below the
  // rows just written.
  nextRow_ += dest.height();
  return Ok();
}

Result<Raster> BandDecoder::ReadBand(int maxRows) {
  if (failure_) return Fail(*failure_);
  if (nextRow_ == 0) {
    // The size check also runs here so that a header claiming too many pixels fails before the
    // band is allocated. Spend's Status is turned into this Result's error.
    if (auto st = impl_->CheckClaimedSize(); !st) return Fail(Spend(st.error()).error());
  }
  // The count is clamped to the rows left, and a negative maxRows becomes 0. For example, with
  // height 100, 90 rows read and maxRows 16, the band has 10 rows.
  int rows = maxRows < rows_left() ? maxRows : rows_left();
  if (rows < 0) rows = 0;
  auto band = Raster::Create(width(), rows);
  if (!band) return band;
  if (auto st = ReadRows(band->view()); !st) return Fail(st.error());
  return band;
}

Result<Raster> DecodeImageFile(const std::string& path) {
  return DecodeWhole(BandDecoder::OpenFile(path));
}

Result<Raster> DecodeImageBytes(std::string_view data) {
  return DecodeWhole(BandDecoder::OpenBytes(data));
}

}  // namespace velto::imaging
