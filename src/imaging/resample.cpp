#include "imaging/resample.h"
#include "imaging/simd_clones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
  const size_t tapsGuess = static_cast<size_t>(target) * static_cast<size_t>(2 * reach + 2);
  t.index.reserve(tapsGuess);
  t.weight.reserve(tapsGuess);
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
[[gnu::always_inline]] inline uint8_t RoundClamp(double x) {
  const double v = x + 0.5;
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 255) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// Source pixels as doubles: R, G, B and the constant 1 in one vector, alpha
// on its own. A tap adds (vector * (a * w)) to the running sums, so the R,
// G, B lanes add c * (a * w) and the last lane adds a * w (1 * x is exact):
// per component the very operations of the formula, in tap order, whatever
// width the vector unit has. Lane-wise multiplies and adds are exact IEEE
// operations and nothing may fuse them (no FMA in either target below), so
// the AVX2 clone of a pass gives the very bits of the baseline one.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
// Quads never cross a call: every helper taking or giving one is inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

// Rows of Quads are kept as plain doubles, four a pixel, and moved through
// these: no container has to honour the vector's alignment.
[[gnu::always_inline]] inline Quad LoadQuad(const double* p) {
  Quad q;
  std::memcpy(&q, p, sizeof q);
  return q;
}
[[gnu::always_inline]] inline void StoreQuad(double* p, const Quad& q) {
  std::memcpy(p, &q, sizeof q);
}

struct DoubleRow {
  std::vector<double> rgb1;  // four a pixel
  std::vector<double> a;

  void Resize(int n) {
    rgb1.resize(static_cast<size_t>(n) * 4);
    a.resize(static_cast<size_t>(n));
  }
  // Inlined into each clone of a pass, so that it is compiled for the
  // clone's target.
  [[gnu::always_inline]] void Load(const uint8_t* s, int n) {
    for (int x = 0; x < n; ++x, s += kBytesPerPixel) {
      StoreQuad(&rgb1[static_cast<size_t>(x) * 4],
                Quad{static_cast<double>(s[0]), static_cast<double>(s[1]),
                     static_cast<double>(s[2]), 1.0});
      a[static_cast<size_t>(x)] = static_cast<double>(s[3]);
    }
  }
};

// By reference and inlined: a vector passed by value between code built
// for different targets would not agree on where it is.
[[gnu::always_inline]] inline void Store(uint8_t* out, const Quad& sum) {
  const double a = sum[3];
  if (a == 0) return;  // the output is already (0, 0, 0, 0)
  out[0] = RoundClamp(sum[0] / a);
  out[1] = RoundClamp(sum[1] / a);
  out[2] = RoundClamp(sum[2] / a);
  out[3] = RoundClamp(a);
}

// Rows keep their height; columns go from source.width() to dest.width().
VELTO_AVX2_CLONES void HorizontalPass(
    const ConstRasterView& source, const RasterView& dest, const WeightTable& t) {
  DoubleRow row;
  row.Resize(source.width());
  for (int y = 0; y < source.height(); ++y) {
    row.Load(source.Row(y), source.width());
    uint8_t* out = dest.Row(y);
    for (int x = 0; x < dest.width(); ++x, out += kBytesPerPixel) {
      Quad sum = {0, 0, 0, 0};
      const size_t end = t.begin[static_cast<size_t>(x) + 1];
      for (size_t k = t.begin[static_cast<size_t>(x)]; k < end; ++k) {
        const auto i = static_cast<size_t>(t.index[k]);
        const double aw = row.a[i] * t.weight[k];
        sum += LoadQuad(&row.rgb1[i * 4]) * aw;
      }
      Store(out, sum);
    }
  }
}

// Columns keep their width; rows go from source.height() to dest.height().
// Each output row adds its source rows one after another (per pixel the
// same additions in the same order as a per-pixel loop) so that memory is
// read along rows. Source rows are converted once into a ring that holds
// the widest window of taps; windows only move down.
VELTO_AVX2_CLONES void VerticalPass(
    const ConstRasterView& source, const RasterView& dest, const WeightTable& t) {
  const int width = dest.width();
  size_t ringSize = 1;
  for (size_t y = 0; y + 1 < t.begin.size(); ++y) {
    if (t.begin[y + 1] > t.begin[y]) {
      const auto span = static_cast<size_t>(t.index[t.begin[y + 1] - 1] - t.index[t.begin[y]] + 1);
      if (span > ringSize) ringSize = span;
    }
  }
  std::vector<DoubleRow> ring(ringSize);
  std::vector<int> ringRow(ringSize, -1);
  for (auto& r : ring) r.Resize(width);
  std::vector<double> sums(static_cast<size_t>(width) * 4);

  for (int y = 0; y < dest.height(); ++y) {
    std::fill(sums.begin(), sums.end(), 0.0);
    const size_t end = t.begin[static_cast<size_t>(y) + 1];
    for (size_t k = t.begin[static_cast<size_t>(y)]; k < end; ++k) {
      const int srcRow = t.index[k];
      const size_t slot = static_cast<size_t>(srcRow) % ringSize;
      DoubleRow& row = ring[slot];
      if (ringRow[slot] != srcRow) {
        row.Load(source.Row(srcRow), width);
        ringRow[slot] = srcRow;
      }
      const double w = t.weight[k];
      for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
        const double aw = row.a[x] * w;
        StoreQuad(&sums[x * 4], LoadQuad(&sums[x * 4]) + LoadQuad(&row.rgb1[x * 4]) * aw);
      }
    }
    uint8_t* out = dest.Row(y);
    for (int x = 0; x < width; ++x, out += kBytesPerPixel) {
      Store(out, LoadQuad(&sums[static_cast<size_t>(x) * 4]));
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
    Raster wideStorage;
    ConstRasterView across = source;
    if (width != source.width()) {
      auto mid = Raster::Create(width, source.height());
      if (!mid) return mid;
      HorizontalPass(source, mid->view(), BuildWeights(width, source.width()));
      wideStorage = std::move(*mid);
      across = wideStorage.view();
    }
    if (height == source.height()) {
      if (!wideStorage.empty()) return wideStorage;
      return Raster::Clone(across);
    }
    auto out = Raster::Create(width, height);
    if (!out) return out;
    VerticalPass(across, out->view(), BuildWeights(height, across.height()));
    return out;
  } catch (const std::bad_alloc&) {
    return Fail("resample: out of memory");
  }
}

}  // namespace velto::imaging
