#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velto::imaging {
namespace {

using Px = std::array<int, 4>;

// A width x 1 raster (or 1 x n when `column`) from the pixels.
Raster Line(const std::vector<Px>& pixels, bool column = false) {
  const int n = static_cast<int>(pixels.size());
  auto r = Raster::Create(column ? 1 : n, column ? n : 1);
  EXPECT_TRUE(r.has_value());
  for (int i = 0; i < n; ++i) {
    uint8_t* p = column ? r->view().At(0, i) : r->view().At(i, 0);
    for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(pixels[static_cast<size_t>(i)][c]);
  }
  return std::move(*r);
}

std::vector<Px> Pixels(const ConstRasterView& v) {
  std::vector<Px> out;
  for (int y = 0; y < v.height(); ++y) {
    for (int x = 0; x < v.width(); ++x) {
      const uint8_t* p = v.At(x, y);
      out.push_back({p[0], p[1], p[2], p[3]});
    }
  }
  return out;
}

TEST(ImagingLanczos, KernelValues) {
  EXPECT_DOUBLE_EQ(Lanczos3Kernel(0), 1.0);
  EXPECT_NEAR(Lanczos3Kernel(0.25), 0.890067, 1e-6);
  EXPECT_NEAR(Lanczos3Kernel(-0.75), 0.270190, 1e-6);
  EXPECT_NEAR(Lanczos3Kernel(1.25), -0.132871, 1e-6);
  EXPECT_EQ(Lanczos3Kernel(3.0), 0.0);
  EXPECT_EQ(Lanczos3Kernel(-7.5), 0.0);
}

// Halving 4 samples: output 0 has centre 0.5 and taps 0..3 at distances
// -0.25, 0.25, 0.75, 1.25 (over spread 2), normalised weights
// 0.464192, 0.464192, 0.140911, -0.069296; output 1 mirrors them.
TEST(ImagingLanczos, HandCheckedLines) {
  struct Case {
    const char* name;
    std::vector<Px> source;
    std::vector<Px> expected;
  } cases[] = {
      // 4.64192 + 9.28385 + 4.22732 - 2.77182 = 15.381 -> 15; 34.619 -> 35.
      {"opaque greys",
       {{10, 10, 10, 255}, {20, 20, 20, 255}, {30, 30, 30, 255}, {40, 40, 40, 255}},
       {{15, 15, 15, 255}, {35, 35, 35, 255}}},
      // Alpha 255 * 0.928385 = 236.7 -> 237 and 255 * 0.071615 = 18.3 -> 18;
      // the transparent black neighbours weigh nothing, so red stays 200
      // (unweighted it would drop to 186).
      {"transparent neighbour keeps colour",
       {{200, 0, 0, 255}, {200, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       {{200, 0, 0, 237}, {200, 0, 0, 18}}},
      // Upscaling: spread 1, black to white overshoots are clamped.
      {"upscale", {{0, 0, 0, 255}, {255, 255, 255, 255}},
       {{0, 0, 0, 255}, {59, 59, 59, 255}, {196, 196, 196, 255}, {255, 255, 255, 255}}},
      // Non-integer scale 5/3 with mixed alpha, a transparent sample with
      // colour among them.
      {"five to three",
       {{0, 50, 250, 255}, {100, 60, 240, 200}, {200, 70, 230, 0}, {250, 80, 220, 255}, {30, 90, 210, 100}},
       {{21, 52, 248, 227}, {227, 74, 226, 101}, {179, 84, 216, 168}}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.expected.size());
    auto row = ResampleLanczos3(Line(c.source).view(), n, 1);
    ASSERT_TRUE(row.has_value()) << c.name;
    EXPECT_EQ(Pixels(row->view()), c.expected) << c.name << " (horizontal)";
    auto column = ResampleLanczos3(Line(c.source, true).view(), 1, n);
    ASSERT_TRUE(column.has_value()) << c.name;
    EXPECT_EQ(Pixels(column->view()), c.expected) << c.name << " (vertical)";
  }
}

// Only an alpha sum of exactly 0 clears the colour: where the taps reach
// opaque samples the alpha may round to 0 while the colour stays, and past
// their reach everything is 0 even though the source's transparent pixels
// carry colour.
TEST(ImagingLanczos, TransparentAreaIsZeroInAllComponents) {
  std::vector<Px> source(4, Px{200, 100, 50, 255});
  source.resize(24, Px{90, 80, 70, 0});
  auto out = ResampleLanczos3(Line(source).view(), 12, 1);
  ASSERT_TRUE(out.has_value());
  std::vector<Px> expected = {{200, 100, 50, 255}, {200, 100, 50, 242}, {200, 100, 50, 13},
                              {200, 100, 50, 0},   {200, 100, 50, 1}};
  expected.resize(12, Px{0, 0, 0, 0});
  EXPECT_EQ(Pixels(out->view()), expected);

  auto clear = Raster::Create(6, 6);
  ASSERT_TRUE(clear.has_value());
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      uint8_t* p = clear->view().At(x, y);
      p[0] = 90, p[1] = 80, p[2] = 70, p[3] = 0;
    }
  }
  auto small = ResampleLanczos3(clear->view(), 3, 3);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(Pixels(small->view()), std::vector<Px>(9, Px{0, 0, 0, 0}));
}

// Both passes, the vertical one reading the 8-bit result of the horizontal
// one (values from an independent model of the same arithmetic).
TEST(ImagingLanczos, TwoDimensionalHalving) {
  auto src = Raster::Create(4, 4);
  ASSERT_TRUE(src.has_value());
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = src->view().At(x, y);
      p[0] = static_cast<uint8_t>(10 * x + 40 * y);
      p[1] = static_cast<uint8_t>(255 - 20 * x);
      p[2] = static_cast<uint8_t>(60 * y);
      p[3] = (x + y) % 3 != 0 ? 255 : 128;
    }
  }
  auto out = ResampleLanczos3(src->view(), 2, 2);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(Pixels(out->view()), (std::vector<Px>{{28, 244, 34, 219},
                                                   {47, 206, 34, 205},
                                                   {103, 244, 146, 205},
                                                   {122, 206, 146, 219}}));
}

TEST(ImagingLanczos, PreTileHalvingKeepsFlatColourAndViewsWork) {
  // A 1000 x 1000 opaque flat block halves to a flat opaque 500 x 500; a
  // sub-view is resampled without copying it first.
  auto big = Raster::Create(1200, 1000);
  ASSERT_TRUE(big.has_value());
  for (int y = 0; y < 1000; ++y) {
    for (int x = 0; x < 1200; ++x) {
      uint8_t* p = big->view().At(x, y);
      const bool inside = x >= 100 && x < 1100;
      p[0] = inside ? 12 : 250, p[1] = 34, p[2] = 56, p[3] = 255;
    }
  }
  auto half = ResampleLanczos3(big->Sub(100, 0, 1100, 1000), 500, 500);
  ASSERT_TRUE(half.has_value());
  ASSERT_EQ(half->width(), 500);
  ASSERT_EQ(half->height(), 500);
  for (const Px& p : Pixels(half->view())) ASSERT_EQ(p, (Px{12, 34, 56, 255}));
}

// The resampling arithmetic written out plainly, one output sample and one
// component at a time, taps in source order: what the vectorised passes
// must give to the bit.
namespace plain {

struct Tap {
  int source;
  double weight;
};

std::vector<Tap> Taps(int i, int target, int source) {
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  const double spread = std::max(1.0, scale);
  const double reach = std::ceil(3.0 * spread);
  const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
  const int lo = std::max(0, static_cast<int>(std::ceil(centre - reach)));
  const int hi = std::min(source - 1, static_cast<int>(std::floor(centre + reach)));
  std::vector<Tap> taps;
  double sum = 0;
  for (int s = lo; s <= hi; ++s) {
    const double w = Lanczos3Kernel((static_cast<double>(s) - centre) / spread);
    if (w == 0) continue;
    sum += w;
    taps.push_back({s, w});
  }
  if (sum != 0) {
    for (Tap& t : taps) t.weight /= sum;
  }
  return taps;
}

uint8_t RoundClamp(double x) {
  const double v = x + 0.5;
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// One pass along x (horizontal) or y; the other side keeps its length.
Raster Pass(const ConstRasterView& in, int width, int height, bool horizontal) {
  Raster out = std::move(*Raster::Create(width, height));
  const int source = horizontal ? in.width() : in.height();
  const int target = horizontal ? width : height;
  for (int i = 0; i < target; ++i) {
    const std::vector<Tap> taps = Taps(i, target, source);
    const int lines = horizontal ? height : width;
    for (int line = 0; line < lines; ++line) {
      double alpha = 0;
      double colour[3] = {0, 0, 0};
      for (const Tap& t : taps) {
        const uint8_t* p = horizontal ? in.At(t.source, line) : in.At(line, t.source);
        const double aw = static_cast<double>(p[3]) * t.weight;
        alpha += aw;
        for (int c = 0; c < 3; ++c) colour[c] += static_cast<double>(p[c]) * aw;
      }
      uint8_t* q = horizontal ? out.view().At(i, line) : out.view().At(line, i);
      if (alpha == 0) continue;
      for (int c = 0; c < 3; ++c) q[c] = RoundClamp(colour[c] / alpha);
      q[3] = RoundClamp(alpha);
    }
  }
  return out;
}

Raster Resample(const ConstRasterView& in, int width, int height) {
  Raster across = width != in.width() ? Pass(in, width, in.height(), true)
                                      : std::move(*Raster::Clone(in));
  if (height == in.height()) return across;
  return Pass(std::as_const(across).view(), width, height, false);
}

}  // namespace plain

std::vector<uint8_t> Bytes(const ConstRasterView& v) {
  std::vector<uint8_t> out;
  for (int y = 0; y < v.height(); ++y) out.insert(out.end(), v.Row(y), v.Row(y) + v.width() * 4);
  return out;
}

// Random rasters, sizes and scales (halving and not, up and down, odd
// sides, one side kept), read through views at an offset in a wider and
// taller raster, with opaque, translucent and fully transparent pixels and
// transparent blocks: every byte as the plain arithmetic gives it.
TEST(ImagingLanczos, SameBytesAsThePlainArithmetic) {
  std::mt19937 rng(20261217);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    const int w = pick(1, 48), h = pick(1, 48);
    int tw = 0, th = 0;
    switch (round % 4) {
      case 0:  // halving, as the pyramid does
        tw = std::max(1, w / 2), th = std::max(1, h / 2);
        break;
      case 1:  // any other downscale
        tw = pick(1, w), th = pick(1, h);
        break;
      case 2:  // upscale
        tw = pick(w, 2 * w + 3), th = pick(h, 2 * h + 3);
        break;
      default:  // anything, one side often kept
        tw = pick(0, 1) != 0 ? w : pick(1, 64), th = pick(0, 1) != 0 ? h : pick(1, 64);
        break;
    }
    const int left = pick(0, 5), top = pick(0, 5);
    auto big = Raster::Create(left + w + pick(0, 5), top + h + pick(0, 5));
    ASSERT_TRUE(big.has_value());
    const int style = round % 3;  // opaque, mixed alpha, transparent blocks
    for (int y = 0; y < big->height(); ++y) {
      for (int x = 0; x < big->width(); ++x) {
        uint8_t* p = big->view().At(x, y);
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(pick(0, 1) != 0 ? pick(0, 255) : pick(0, 1) * 255);
        const int kind = pick(0, 9);
        if (style == 0) p[3] = 255;
        else if (style == 1) p[3] = static_cast<uint8_t>(kind < 4 ? 255 : kind < 6 ? 0 : pick(1, 254));
        else p[3] = static_cast<uint8_t>((x / 7 + y / 5) % 2 == 0 ? 0 : kind < 5 ? 255 : pick(0, 255));
      }
    }
    const ConstRasterView view = std::as_const(*big).Sub(left, top, left + w, top + h);
    auto got = ResampleLanczos3(view, tw, th);
    ASSERT_TRUE(got.has_value());
    const Raster want = plain::Resample(view, tw, th);
    ASSERT_EQ(Bytes(std::as_const(*got).view()), Bytes(want.view()))
        << "round " << round << ": " << w << "x" << h << " -> " << tw << "x" << th;
  }
}

// Pre-tile sizes, wide enough for every vector path (groups of four and
// strips of eight with their ends).
TEST(ImagingLanczos, PreTileSizesSameBytesAsThePlainArithmetic) {
  std::mt19937 rng(7);
  for (const auto& [w, h, tw, th] : std::vector<std::array<int, 4>>{
           {250, 250, 125, 125}, {251, 97, 125, 48}, {130, 70, 301, 163}}) {
    auto src = Raster::Create(w, h);
    ASSERT_TRUE(src.has_value());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = src->view().At(x, y);
        p[0] = static_cast<uint8_t>(x * 3 + y), p[1] = static_cast<uint8_t>(rng());
        p[2] = static_cast<uint8_t>((x * y) >> 3);
        p[3] = static_cast<uint8_t>((x / 16 + y / 16) % 4 == 0 ? 0 : (x + y) % 9 == 0 ? rng() : 255);
      }
    }
    auto got = ResampleLanczos3(std::as_const(*src).view(), tw, th);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Bytes(std::as_const(*got).view()),
              Bytes(plain::Resample(std::as_const(*src).view(), tw, th).view()))
        << w << "x" << h << " -> " << tw << "x" << th;
  }
}

TEST(ImagingLanczos, BadSizesFail) {
  auto src = Raster::Create(4, 4);
  ASSERT_TRUE(src.has_value());
  EXPECT_FALSE(ResampleLanczos3(src->view(), 0, 2).has_value());
  EXPECT_FALSE(ResampleLanczos3(src->view(), 2, -1).has_value());
  EXPECT_FALSE(ResampleLanczos3(ConstRasterView(), 2, 2).has_value());
  auto same = ResampleLanczos3(src->view(), 4, 4);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->width(), 4);
}

}  // namespace
}  // namespace velto::imaging
