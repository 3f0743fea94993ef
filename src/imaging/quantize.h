// Palette quantisation of RGBA images with libimagequant: the colours of an
// image reduced to a palette of at most MaxColors entries, as pngquant
// would reduce them with `--speed 11 --quality 50-100 --nofs 256` (the
// library's fastest setting, no dithering, gamma 0.45455 both ways).
//
// An image whose best palette stays below MinQuality (libimagequant's
// 0-100 scale) is not quantised: the caller keeps it as it is, which is what
// pngquant leaves behind.
//
// The result depends only on the pixels and the settings. Threads: any
// number of quantisations may run at once; each makes its own library state.
#pragma once

#include <optional>

#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging {

struct QuantizeSettings {
  int MaxColors = 256;
  int MinQuality = 50;
  int MaxQuality = 100;
  int Speed = 10;  // libimagequant's 1 (slowest) to 10 (fastest)
};

// The image as a palette image, or nullopt when it cannot reach
// MinQuality. Fails for an empty image, settings the library refuses, or
// when it runs out of memory.
Result<std::optional<PaletteImage>> QuantizeImage(const ConstRasterView& image,
                                                  const QuantizeSettings& settings = {});

}  // namespace velto::imaging
