#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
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
