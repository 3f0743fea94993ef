// PNG and JPEG decoding to 8-bit RGBA (non-premultiplied), whole or in bands
// of rows. The format is recognised by content (the PNG signature, or FF D8
// for JPEG), never by the file name; anything else fails with
// "image: unknown format".
//
// Every colour form decodes to the same RGBA: PNG grey, grey + alpha,
// palette (tRNS becomes alpha), RGB, RGBA, 1 to 16 bits (16-bit samples keep
// their high byte), interlaced or not; JPEG grey, YCbCr, RGB, CMYK/YCCK.
// Colour profiles and gamma are ignored. Opaque forms get alpha 255.
//
// Errors are values carrying the library's text ("png: ..." / "jpeg: ..."):
// a truncated, corrupt or lying file (a header claiming 99999 x 99999 with
// no data behind it) fails and never aborts, hangs or throws. Rasters are
// size-guarded (see raster.h). Whatever the libraries would patch over and
// decode anyway fails too: bad CRCs, too much or too little image data,
// corrupt entropy-coded data, a JPEG frame whose coding does not match its
// data. Bytes after the image's end (PNG's IEND, JPEG's EOI) are ignored.
//
// Memory follows the file, not what its header claims: every PNG chunk
// length is checked against the bytes left, and a header that claims more
// pixels than the file's bytes could encode (deflate inflates at most
// 1032:1; a JPEG spends at least one bit per 8 x 8 block) fails before
// anything of that size is allocated, at the first rows read.
//
// BandDecoder streams: memory follows the image's width, except for
// interlaced PNGs (the first band decodes the whole image and keeps it until
// the last row is read) and progressive JPEGs (libjpeg holds the whole
// image's coefficients, about 2 bytes per sample).
//
// Threads: a BandDecoder is used by one thread at a time; separate decoders
// and the free functions may run on any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "imaging/image_header.h"
#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging {

namespace internal {
class RowDecoder;
}

// Decodes a whole file. Fails with "open <path>: <reason>" when it cannot
// be opened, otherwise with the decoder's text.
Result<Raster> DecodeImageFile(const std::string& path);
// Decodes a whole encoded image held in memory.
Result<Raster> DecodeImageBytes(std::string_view data);

// Hands out an image's rows top to bottom, a band at a time.
class BandDecoder {
 public:
  // Opens the file and reads its header.
  static Result<BandDecoder> OpenFile(const std::string& path);
  // Same for encoded bytes in memory; `data` must outlive the decoder.
  static Result<BandDecoder> OpenBytes(std::string_view data);

  BandDecoder(BandDecoder&&) noexcept;
  BandDecoder& operator=(BandDecoder&&) noexcept;
  ~BandDecoder();

  ImageFormat format() const;
  int width() const;
  int height() const;
  // Rows not handed out yet.
  int rows_left() const { return height() - nextRow_; }
  // True for the forms that hold the whole image while decoding
  // (interlaced PNG, progressive JPEG).
  bool BuffersWholeImage() const;

  // Decodes the next dest.height() rows into dest, whose width must equal
  // width() and whose height must not pass rows_left(). The first call
  // fails, allocating nothing, when the size claimed is more than the file
  // could hold. After an error the decoder is spent: every later call fails
  // with the same error.
  Status ReadRows(const RasterView& dest);
  // Decodes the next min(maxRows, rows_left()) rows into a new raster.
  Result<Raster> ReadBand(int maxRows);

 private:
  explicit BandDecoder(std::unique_ptr<internal::RowDecoder> impl);
  // Keeps `error` as the answer to every later call.
  Status Spend(Error error);
  std::unique_ptr<internal::RowDecoder> impl_;
  int nextRow_ = 0;
  std::unique_ptr<Error> failure_;
};

}  // namespace velto::imaging
