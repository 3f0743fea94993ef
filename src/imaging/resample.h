// Lanczos-3 resampling of RGBA rasters (kernel sinc(x) * sinc(x / 3) for
// |x| < 3, else 0).
//
// Arithmetic, fixed because every lower pyramid level depends on it:
// - Separable: a horizontal pass to the new width into an 8-bit RGBA
//   intermediate, then a vertical pass to the new height. A pass whose
//   length does not change is a plain copy.
// - For output sample i: scale = source length / target length,
//   spread = max(1, scale), centre = (i + 0.5) * scale - 0.5. Source samples
//   ceil(centre - ceil(3 * spread)) .. floor(centre + ceil(3 * spread)),
//   clipped to the source, weigh kernel((sample - centre) / spread); zero
//   weights are dropped, the rest divided by their sum.
// - Colour is weighted by alpha: alpha = sum(w * a), colour =
//   sum(w * a * c) / alpha, each rounded by +0.5 and truncation toward zero,
//   then clamped to 0..255. An alpha sum of exactly 0 gives (0, 0, 0, 0), so
//   transparent pixels never darken their opaque neighbours.
//
// Weight tables are built once per geometry (source and target length) and
// kept for the next calls with it: every pre-tile of a level has the same.
// Each source row is converted to doubles once; no allocation per pixel.
// Threads: safe on any number of threads at once (the kept tables are
// shared under a lock and never change).
#pragma once

#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging {

// A new width x height raster resampled from `source`. Fails for an empty
// source, a non-positive target size or a raster too large to allocate.
Result<Raster> ResampleLanczos3(const ConstRasterView& source, int width, int height);

// The Lanczos-3 kernel itself.
double Lanczos3Kernel(double x);

}  // namespace velto::imaging
