#include "imaging/resample.h"
#include "imaging/simd_clones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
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

// The taps of one pass laid out for the vector loops: every output sample
// has `count` taps, over the source samples first[i] .. first[i] + count - 1,
// weighed by weight[i * stride ..]; where the table above has no tap the
// weight is 0. Such a tap adds c * (a * 0) = +0 to a sum that is never -0
// (it starts at +0, and a sum reaching 0 is +0), so it changes no bit.
struct TapTable {
  int count = 1;
  size_t stride = 4;  // count rounded up to whole vectors of four, zeros after
  std::vector<int> first;
  std::vector<double> weight;
};

TapTable LayOutTaps(const WeightTable& t, int source) {
  TapTable laid;
  const size_t targets = t.begin.size() - 1;
  for (size_t i = 0; i < targets; ++i) {
    if (t.begin[i + 1] > t.begin[i]) {
      laid.count = std::max(laid.count, t.index[t.begin[i + 1] - 1] - t.index[t.begin[i]] + 1);
    }
  }
  laid.stride = (static_cast<size_t>(laid.count) + 3) / 4 * 4;
  laid.first.resize(targets);
  laid.weight.assign(targets * laid.stride, 0.0);
  for (size_t i = 0; i < targets; ++i) {
    // Taps lie inside the source, so count <= source and first >= 0.
    const int lo = t.begin[i + 1] > t.begin[i] ? t.index[t.begin[i]] : 0;
    const int first = std::min(lo, source - laid.count);
    laid.first[i] = first;
    for (size_t k = t.begin[i]; k < t.begin[i + 1]; ++k) {
      laid.weight[i * laid.stride + static_cast<size_t>(t.index[k] - first)] = t.weight[k];
    }
  }
  return laid;
}

// The tap table for `target` samples from `source`, built once for every
// call with that geometry: the pyramid resamples every pre-tile of a level
// to the same size. A few recent geometries are kept; a table stays alive
// while a pass still uses it.
std::shared_ptr<const TapTable> TapsFor(int target, int source) {
  constexpr size_t kKept = 8;
  static std::mutex mutex;
  static std::vector<std::pair<std::pair<int, int>, std::shared_ptr<const TapTable>>> kept;
  const std::pair<int, int> key(target, source);
  {
    std::lock_guard lock(mutex);
    for (const auto& [k, table] : kept) {
      if (k == key) return table;
    }
  }
  auto table = std::make_shared<const TapTable>(LayOutTaps(BuildWeights(target, source), source));
  std::lock_guard lock(mutex);
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.emplace_back(key, table);
  return table;
}

// Four doubles in one vector: the R, G, B and alpha sums of one pixel, or
// one component of four pixels. Lane-wise multiplies and adds are exact
// IEEE operations, the same whether the unit is 256 bits wide (AVX2) or the
// compiler splits them into SSE2 pairs, and nothing may fuse them (no FMA in
// either target, and this file is built with -ffp-contract=off): so every
// clone of a pass gives the very bits of the formula's scalar arithmetic.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
typedef int64_t QuadMask __attribute__((vector_size(4 * sizeof(int64_t))));
typedef int32_t Int4 __attribute__((vector_size(4 * sizeof(int32_t))));
typedef uint32_t Uint4 __attribute__((vector_size(4 * sizeof(uint32_t))));
// Vectors never cross a call: every helper taking or giving one is inlined,
// so that it is compiled for its caller's target.
#pragma GCC diagnostic ignored "-Wpsabi"

// Rows of Quads are kept as plain doubles and moved through these: no
// container has to honour the vector's alignment.
[[gnu::always_inline]] inline Quad LoadQuad(const double* p) {
  Quad q;
  std::memcpy(&q, p, sizeof q);
  return q;
}
[[gnu::always_inline]] inline void StoreQuad(double* p, const Quad& q) {
  std::memcpy(p, &q, sizeof q);
}

// +0.5, truncation toward zero, clamp to 0..255, lane by lane.
[[gnu::always_inline]] inline Int4 RoundClamp(const Quad& x) {
  const Quad zero = {0, 0, 0, 0};
  const Quad top = {255, 255, 255, 255};
  Quad v = x + Quad{0.5, 0.5, 0.5, 0.5};
  v = v > zero ? v : zero;  // also NaN
  v = v >= top ? top : v;
  return __builtin_convertvector(v, Int4);
}

// Pixels x .. x + n - 1 (n <= 4) of an output row from their sums, one
// component a vector: colour = sum / alpha, alpha = its sum, and (0, 0, 0,
// 0) where the alpha sum is 0, so transparent pixels never darken their
// opaque neighbours.
[[gnu::always_inline]] inline void StoreFour(uint8_t* out, int n, const Quad& r, const Quad& g,
                                             const Quad& b, const Quad& a) {
  const Quad zero = {0, 0, 0, 0};
  const Uint4 keep = __builtin_convertvector(a != zero, Uint4);  // all ones or 0
  const auto R = __builtin_convertvector(RoundClamp(r / a), Uint4);
  const auto G = __builtin_convertvector(RoundClamp(g / a), Uint4);
  const auto B = __builtin_convertvector(RoundClamp(b / a), Uint4);
  const auto A = __builtin_convertvector(RoundClamp(a), Uint4);
  // Bytes R, G, B, A in memory order (x86 is little-endian).
  const Uint4 packed = (R | G << 8 | B << 16 | A << 24) & keep;
  std::memcpy(out, &packed, static_cast<size_t>(n) * kBytesPerPixel);
}

// Four source pixels as they lie in memory, and their bytes as doubles:
// a byte shuffle against zeros widens bytes to 32-bit integers (one
// instruction with SSSE3, a few unpacks with SSE2), which convert exactly.
typedef uint8_t Byte16 __attribute__((vector_size(16)));
template <int C>
[[gnu::always_inline]] inline Quad Component(const Byte16& px) {  // C of each pixel
  constexpr uint8_t z = 16;
  const Byte16 pick = {C, z, z, z, C + 4, z, z, z, C + 8, z, z, z, C + 12, z, z, z};
  return __builtin_convertvector(reinterpret_cast<Int4>(__builtin_shuffle(px, Byte16{}, pick)), Quad);
}
template <int J>
[[gnu::always_inline]] inline Quad Pixel(const Byte16& px) {  // R, G, B, A of pixel J
  constexpr uint8_t z = 16, b = 4 * J;
  const Byte16 pick = {b, z, z, z, b + 1, z, z, z, b + 2, z, z, z, b + 3, z, z, z};
  return __builtin_convertvector(reinterpret_cast<Int4>(__builtin_shuffle(px, Byte16{}, pick)), Quad);
}
[[gnu::always_inline]] inline Quad WithOne(const Quad& q) {
  Quad r = q;
  r[3] = 1.0;
  return r;
}

// sum += (R, G, B, 1) * (a * w) for four taps in order, aw holding their
// four a * w.
[[gnu::always_inline]] inline void AddTaps(Quad& sum, const double* rgb1, const Quad& aw) {
  const QuadMask l0 = {0, 0, 0, 0}, l1 = {1, 1, 1, 1}, l2 = {2, 2, 2, 2}, l3 = {3, 3, 3, 3};
  sum += LoadQuad(rgb1) * __builtin_shuffle(aw, l0);
  sum += LoadQuad(rgb1 + 4) * __builtin_shuffle(aw, l1);
  sum += LoadQuad(rgb1 + 8) * __builtin_shuffle(aw, l2);
  sum += LoadQuad(rgb1 + 12) * __builtin_shuffle(aw, l3);
}

// Rows keep their height; columns go from source.width() to dest.width().
// A source row is converted once into one Quad a pixel, (R, G, B, 1), and
// its alphas. Each output pixel takes a * w of four taps in one multiply,
// then adds Quad * (a * w) tap by tap, so its R, G, B lanes add c * (a * w)
// and its last lane a * w (1 * x is exact): per component the very
// operations of the formula, in tap order. Four output pixels are summed
// side by side, each its own chain of adds, so that one add does not wait
// for the one before.
VELTO_AVX2_CLONES void HorizontalPass(
    const ConstRasterView& source, const RasterView& dest, const TapTable& t) {
  const int n = source.width();
  const int width = dest.width();
  const size_t stride = t.stride;
  // Past the row's end, zeros for the taps the weights' padding adds.
  std::vector<double> rgb1((static_cast<size_t>(n) + stride) * 4, 0.0);
  std::vector<double> alpha(static_cast<size_t>(n) + stride, 0.0);
  for (int y = 0; y < source.height(); ++y) {
    const uint8_t* s = source.Row(y);
    size_t x = 0;
    for (; x + 4 <= static_cast<size_t>(n); x += 4, s += 4 * kBytesPerPixel) {
      Byte16 px;
      std::memcpy(&px, s, sizeof px);
      StoreQuad(&alpha[x], Component<3>(px));
      StoreQuad(&rgb1[x * 4], WithOne(Pixel<0>(px)));
      StoreQuad(&rgb1[x * 4 + 4], WithOne(Pixel<1>(px)));
      StoreQuad(&rgb1[x * 4 + 8], WithOne(Pixel<2>(px)));
      StoreQuad(&rgb1[x * 4 + 12], WithOne(Pixel<3>(px)));
    }
    for (; x < static_cast<size_t>(n); ++x, s += kBytesPerPixel) {
      alpha[x] = s[3];
      StoreQuad(&rgb1[x * 4], Quad{static_cast<double>(s[0]), static_cast<double>(s[1]),
                                   static_cast<double>(s[2]), 1.0});
    }

    uint8_t* out = dest.Row(y);
    for (int o = 0; o < width; o += 4) {
      // Past the row's end the last pixel is summed again and not stored.
      const int n4 = std::min(4, width - o);
      const double* p[4];
      const double* a[4];
      const double* w[4];
      for (int j = 0; j < 4; ++j) {
        const auto i = static_cast<size_t>(o + std::min(j, n4 - 1));
        const auto first = static_cast<size_t>(t.first[i]);
        p[j] = &rgb1[first * 4];
        a[j] = &alpha[first];
        w[j] = &t.weight[i * stride];
      }
      Quad s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
      for (size_t k = 0; k < stride; k += 4) {
        // a * w of four taps at once, each then spread over a Quad.
        const Quad aw0 = LoadQuad(a[0] + k) * LoadQuad(w[0] + k);
        const Quad aw1 = LoadQuad(a[1] + k) * LoadQuad(w[1] + k);
        const Quad aw2 = LoadQuad(a[2] + k) * LoadQuad(w[2] + k);
        const Quad aw3 = LoadQuad(a[3] + k) * LoadQuad(w[3] + k);
        AddTaps(s0, p[0] + k * 4, aw0);
        AddTaps(s1, p[1] + k * 4, aw1);
        AddTaps(s2, p[2] + k * 4, aw2);
        AddTaps(s3, p[3] + k * 4, aw3);
      }
      // Transposed: one component of the four pixels a vector.
      const QuadMask lo = {0, 4, 2, 6}, hi = {1, 5, 3, 7};
      const Quad t0 = __builtin_shuffle(s0, s1, lo), t1 = __builtin_shuffle(s0, s1, hi);
      const Quad t2 = __builtin_shuffle(s2, s3, lo), t3 = __builtin_shuffle(s2, s3, hi);
      const QuadMask front = {0, 1, 4, 5}, back = {2, 3, 6, 7};
      StoreFour(out + static_cast<ptrdiff_t>(o) * kBytesPerPixel, n4,
                __builtin_shuffle(t0, t2, front), __builtin_shuffle(t1, t3, front),
                __builtin_shuffle(t0, t2, back), __builtin_shuffle(t1, t3, back));
    }
  }
}

// A source row of the vertical pass as doubles, one plane a component
// (R, G, B, A), each plane `stride` long with zeros past the row's end.
struct PlaneRow {
  std::vector<double> planes;
  size_t stride = 0;

  void Resize(size_t width) {
    stride = width;
    planes.assign(stride * 4, 0.0);
  }
  [[gnu::always_inline]] void Load(const uint8_t* s, int n) {
    size_t x = 0;
    for (; x + 4 <= static_cast<size_t>(n); x += 4, s += 4 * kBytesPerPixel) {
      Byte16 px;
      std::memcpy(&px, s, sizeof px);
      StoreQuad(&planes[x], Component<0>(px));
      StoreQuad(&planes[stride + x], Component<1>(px));
      StoreQuad(&planes[2 * stride + x], Component<2>(px));
      StoreQuad(&planes[3 * stride + x], Component<3>(px));
    }
    for (; x < static_cast<size_t>(n); ++x, s += kBytesPerPixel) {
      for (size_t c = 0; c < 4; ++c) planes[c * stride + x] = static_cast<double>(s[c]);
    }
  }
};

// Columns keep their width; rows go from source.height() to dest.height().
// Source rows are converted once into a ring that holds the widest window
// of taps (windows only move down). Each output row is made in strips of
// eight pixels whose sums stay in registers while the strip adds its source
// rows one after another: per pixel and component the additions of the
// formula in tap order, c * (a * w) for colour and a * w for alpha.
VELTO_AVX2_CLONES void VerticalPass(
    const ConstRasterView& source, const RasterView& dest, const TapTable& t) {
  constexpr size_t kStrip = 8;
  const int width = dest.width();
  const size_t padded = (static_cast<size_t>(width) + kStrip - 1) / kStrip * kStrip;
  const auto count = static_cast<size_t>(t.count);
  std::vector<PlaneRow> ring(count);
  std::vector<int> ringRow(count, -1);
  for (auto& r : ring) r.Resize(padded);
  std::vector<const double*> rows(count);
  std::vector<double> weights(count);

  for (int y = 0; y < dest.height(); ++y) {
    size_t taps = 0;
    for (size_t k = 0; k < count; ++k) {
      const double w = t.weight[static_cast<size_t>(y) * t.stride + k];
      if (w == 0) continue;  // no tap here: no source row to read
      const int srcRow = t.first[static_cast<size_t>(y)] + static_cast<int>(k);
      const size_t slot = static_cast<size_t>(srcRow) % count;
      if (ringRow[slot] != srcRow) {
        ring[slot].Load(source.Row(srcRow), width);
        ringRow[slot] = srcRow;
      }
      rows[taps] = ring[slot].planes.data();
      weights[taps] = w;
      ++taps;
    }

    uint8_t* out = dest.Row(y);
    for (size_t x = 0; x < padded; x += kStrip) {
      const Quad zero = {0, 0, 0, 0};
      Quad r0 = zero, r1 = zero, g0 = zero, g1 = zero, b0 = zero, b1 = zero, a0 = zero,
           a1 = zero;
      for (size_t k = 0; k < taps; ++k) {
        const double* p = rows[k] + x;
        const double w = weights[k];
        const size_t s = padded;
        const Quad aw0 = LoadQuad(p + 3 * s) * w;
        const Quad aw1 = LoadQuad(p + 3 * s + 4) * w;
        r0 += LoadQuad(p) * aw0;
        r1 += LoadQuad(p + 4) * aw1;
        g0 += LoadQuad(p + s) * aw0;
        g1 += LoadQuad(p + s + 4) * aw1;
        b0 += LoadQuad(p + 2 * s) * aw0;
        b1 += LoadQuad(p + 2 * s + 4) * aw1;
        a0 += aw0;
        a1 += aw1;
      }
      const int left = width - static_cast<int>(x);
      uint8_t* o = out + static_cast<ptrdiff_t>(x) * kBytesPerPixel;
      StoreFour(o, std::min(4, left), r0, g0, b0, a0);
      if (left > 4) StoreFour(o + 4 * kBytesPerPixel, std::min(4, left - 4), r1, g1, b1, a1);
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
      auto mid = Raster::CreateForOverwrite(width, source.height());
      if (!mid) return mid;
      HorizontalPass(source, mid->view(), *TapsFor(width, source.width()));
      wideStorage = std::move(*mid);
      across = wideStorage.view();
    }
    if (height == source.height()) {
      if (!wideStorage.empty()) return wideStorage;
      return Raster::Clone(across);
    }
    auto out = Raster::CreateForOverwrite(width, height);
    if (!out) return out;
    VerticalPass(across, out->view(), *TapsFor(height, across.height()));
    return out;
  } catch (const std::bad_alloc&) {
    return Fail("resample: out of memory");
  }
}

}  // namespace velto::imaging
