#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <string>
#include <vector>

namespace velto::imaging {
namespace {

constexpr double kSupport = 3.0;

double Sinc(double x) {
  if (x == 0) return 1;
  return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// Source taps of every output sample of one pass: output i uses the pairs
// index[k], weight[k] for k in [begin[i], begin[i + 1]).
struct WeightTable {
  std::vector<size_t> begin;
  std::vector<int> index;
  std::vector<double> weight;
};

WeightTable BuildWeights(int target, int source) {
  WeightTable t;
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  const double spread = scale < 1.0 ? 1.0 : scale;
  const double reach = std::ceil(spread * kSupport);
  t.begin.reserve(static_cast<size_t>(target) + 1);
  const size_t taps_guess = static_cast<size_t>(target) * static_cast<size_t>(2 * reach + 2);
  t.index.reserve(taps_guess);
  t.weight.reserve(taps_guess);
  for (int i = 0; i < target; ++i) {
    const size_t first = t.weight.size();
    t.begin.push_back(first);
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    int lo = static_cast<int>(std::ceil(centre - reach));
    int hi = static_cast<int>(std::floor(centre + reach));
    if (lo < 0) lo = 0;
    if (hi > source - 1) hi = source - 1;
    double sum = 0;
    for (int s = lo; s <= hi; ++s) {
      const double w = Lanczos3Kernel((static_cast<double>(s) - centre) / spread);
      if (w == 0) continue;
      sum += w;
      t.index.push_back(s);
      t.weight.push_back(w);
    }
    if (sum != 0) {
      for (size_t k = first; k < t.weight.size(); ++k) t.weight[k] /= sum;
    }
  }
  t.begin.push_back(t.weight.size());
  return t;
}

// +0.5, truncation toward zero, clamp to 0..255.
inline uint8_t RoundClamp(double x) {
  const double v = x + 0.5;
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 255) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

inline void Store(uint8_t* out, double r, double g, double b, double a) {
  if (a == 0) return;  // the output is already (0, 0, 0, 0)
  out[0] = RoundClamp(r / a);
  out[1] = RoundClamp(g / a);
  out[2] = RoundClamp(b / a);
  out[3] = RoundClamp(a);
}

// Rows keep their height; columns go from source.width() to dest.width().
void HorizontalPass(const ConstRasterView& source, const RasterView& dest, const WeightTable& t) {
  for (int y = 0; y < source.height(); ++y) {
    const uint8_t* in = source.Row(y);
    uint8_t* out = dest.Row(y);
    for (int x = 0; x < dest.width(); ++x, out += kBytesPerPixel) {
      double r = 0, g = 0, b = 0, a = 0;
      for (size_t k = t.begin[static_cast<size_t>(x)]; k < t.begin[static_cast<size_t>(x) + 1]; ++k) {
        const uint8_t* s = in + static_cast<ptrdiff_t>(t.index[k]) * kBytesPerPixel;
        const double aw = static_cast<double>(s[3]) * t.weight[k];
        r += static_cast<double>(s[0]) * aw;
        g += static_cast<double>(s[1]) * aw;
        b += static_cast<double>(s[2]) * aw;
        a += aw;
      }
      Store(out, r, g, b, a);
    }
  }
}

// Columns keep their width; rows go from source.height() to dest.height().
// Each output row accumulates its source rows one after another (same order
// of additions per pixel as a per-pixel loop) so memory is read row-wise.
void VerticalPass(const ConstRasterView& source, const RasterView& dest, const WeightTable& t,
                  std::vector<double>& sums) {
  const int width = dest.width();
  for (int y = 0; y < dest.height(); ++y) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (size_t k = t.begin[static_cast<size_t>(y)]; k < t.begin[static_cast<size_t>(y) + 1]; ++k) {
      const uint8_t* s = source.Row(t.index[k]);
      const double w = t.weight[k];
      double* acc = sums.data();
      for (int x = 0; x < width; ++x, s += kBytesPerPixel, acc += 4) {
        const double aw = static_cast<double>(s[3]) * w;
        acc[0] += static_cast<double>(s[0]) * aw;
        acc[1] += static_cast<double>(s[1]) * aw;
        acc[2] += static_cast<double>(s[2]) * aw;
        acc[3] += aw;
      }
    }
    uint8_t* out = dest.Row(y);
    const double* acc = sums.data();
    for (int x = 0; x < width; ++x, out += kBytesPerPixel, acc += 4) {
      Store(out, acc[0], acc[1], acc[2], acc[3]);
    }
  }
}

}  // namespace

double Lanczos3Kernel(double x) {
  x = std::fabs(x);
  if (x < kSupport) return Sinc(x) * Sinc(x / kSupport);
  return 0;
}

Result<Raster> ResampleLanczos3(const ConstRasterView& source, int width, int height) {
  if (source.empty()) return Fail("resample: empty source image");
  if (width <= 0 || height <= 0) {
    return Fail("resample: invalid target size " + std::to_string(width) + "x" + std::to_string(height));
  }
  try {
    // Horizontal pass (or a copy when the width stays).
    Raster wide_storage;
    ConstRasterView across = source;
    if (width != source.width()) {
      auto mid = Raster::Create(width, source.height());
      if (!mid) return mid;
      HorizontalPass(source, mid->view(), BuildWeights(width, source.width()));
      wide_storage = std::move(*mid);
      across = wide_storage.view();
    }
    if (height == source.height()) {
      if (!wide_storage.empty()) return wide_storage;
      return Raster::Clone(across);
    }
    auto out = Raster::Create(width, height);
    if (!out) return out;
    std::vector<double> sums(static_cast<size_t>(width) * 4);
    VerticalPass(across, out->view(), BuildWeights(height, across.height()), sums);
    return out;
  } catch (const std::bad_alloc&) {
    return Fail("resample: out of memory");
  }
}

}  // namespace velto::imaging
