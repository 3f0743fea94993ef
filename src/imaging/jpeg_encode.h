// JPEG encoding of an RGBA view, through libjpeg-turbo.
//
// Alpha is dropped: the colour samples are written as they are, so a
// translucent pixel keeps its colour and loses its transparency; or, given
// a background, every pixel is laid over it first ("over" with straight
// alpha), each channel
//   out = (c * a + b * (255 - a) + 127) / 255   (integers, / truncating)
// for colour c, alpha a and background b, so an opaque pixel is written as
// it is and a fully transparent one as the background. Baseline
// (not progressive) files with 4:2:0 chroma subsampling and the accurate
// integer DCT, so the same pixels and quality give the same bytes on every
// run. `quality` is libjpeg's 1..100 scale (values outside are clamped).
//
// Errors are values with the library's text ("jpeg: ..."); nothing throws.
// Threads: any number of encodes may run at once.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging {

inline constexpr int kJpegDefaultQuality = 90;

// An opaque colour.
struct Rgb8 {
  uint8_t R = 0, G = 0, B = 0;
};

// Encodes into memory. Fails for an empty view.
Result<std::string> EncodeJpeg(const ConstRasterView& image, int quality = kJpegDefaultQuality);
// The same with every pixel laid over `background`.
Result<std::string> EncodeJpeg(const ConstRasterView& image, int quality, Rgb8 background);

}  // namespace velto::imaging
