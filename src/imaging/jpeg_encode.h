// JPEG encoding of an RGBA view, through libjpeg-turbo.
//
// Alpha is dropped: the colour samples are written as they are, so a
// translucent pixel keeps its colour and loses its transparency. Baseline
// (not progressive) files with 4:2:0 chroma subsampling and the accurate
// integer DCT, so the same pixels and quality give the same bytes on every
// run. `quality` is libjpeg's 1..100 scale (values outside are clamped).
//
// Errors are values with the library's text ("jpeg: ..."); nothing throws.
// Threads: any number of encodes may run at once.
#pragma once

#include <string>

#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging {

inline constexpr int kJpegDefaultQuality = 90;

// Encodes into memory. Fails for an empty view.
Result<std::string> EncodeJpeg(const ConstRasterView& image, int quality = kJpegDefaultQuality);

}  // namespace velto::imaging
