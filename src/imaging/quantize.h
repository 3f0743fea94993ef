// Palette quantisation of RGBA images: the colours of an image reduced to
// a palette of at most MaxColors entries.
//
// An image of at most 256 distinct colours gets exactly its own colours
// (palette_remap.h: ExactPaletteImage), losslessly. Any other image has its
// palette chosen by libimagequant as pngquant would choose it with
// `--speed 11 --quality 50-100 --nofs 256` (the library's fastest setting,
// gamma 0.45455 both ways), and its pixels mapped onto that palette here,
// without dithering, each to the entry nearest in premultiplied RGBA
// (palette_remap.h: RemapToPalette). The library's own remap is slower and
// refines the palette for its own metric; it remains as LibraryRemap, to
// compare with.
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
  // The library maps the pixels itself (its refined palette, its metric),
  // and even an image of few colours is quantised: what tiles were before.
  bool LibraryRemap = false;
};

// The image as a palette image, or nullopt when it cannot reach
// MinQuality. Fails for an empty image, settings the library refuses, or
// when it runs out of memory.
Result<std::optional<PaletteImage>> QuantizeImage(const ConstRasterView& image,
                                                  const QuantizeSettings& settings = {});

}  // namespace velto::imaging
