// WebP encoding of an RGBA view, through libwebp.
//
// Quality 0 is lossless, and exact: the colour under fully transparent
// pixels is kept as given, so a decoded tile has the very pixels a PNG tile
// of the same canvas holds. 1..100 is lossy at that quality (alpha kept
// lossless). Errors are values with libwebp's reason; nothing throws.
// Threads: any number of encodes may run at once.
#pragma once

#include <string>

#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging {

inline constexpr int kWebpLossless = 0;

Result<std::string> EncodeWebp(const ConstRasterView& image, int quality);

}  // namespace velto::imaging
