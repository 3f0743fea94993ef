#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "logic/calculate.h"
#include "util/geo.h"

namespace velto::logic {
namespace {

TEST(Geometry, TilePointNumberAndPixelTable) {
  struct Case {
    int64_t z;
    double lng, lat;
    double x, y, tol;
    IntPoint tile, pixel;  // pixel offset in a 256-px tile
  } cases[] = {
      {0, 0, 0, 0.5, 0.5, 0, {0, 0}, {128, 128}},
      {1, 0, 0, 1.0, 1.0, 0, {1, 1}, {0, 0}},
      {9, 117.02331, 25.07682, 422.433152, 219.1387854, 5e-7, {422, 219}, {110, 35}},
      {5, -180, 0, 0, 16, 0, {0, 16}, {0, 0}},
      // The eastern edge is one column past the world's last; no wrap.
      {5, 180, 0, 32, 16, 0, {32, 16}, {0, 0}},
      {18, 180, 0, 262144, 131072, 0, {262144, 131072}, {0, 0}},
      // Beyond the projection's latitude the row turns negative.
      {2, 0, 89, 2, -1.0184364, 1e-6, {2, -2}, {0, -5}},
  };
  for (const auto& c : cases) {
    TilePoint p = LngLatToTilePoint(c.z, c.lng, c.lat);
    EXPECT_NEAR(p.X, c.x, c.tol) << c.z << " " << c.lng << " " << c.lat;
    EXPECT_NEAR(p.Y, c.y, c.tol) << c.z << " " << c.lng << " " << c.lat;
    EXPECT_EQ(GetTileNumber(p), c.tile) << c.lng << " " << c.lat;
    EXPECT_EQ(GetTilePixel(256, p), c.pixel) << c.lng << " " << c.lat;
  }
  // A larger tile scales the offset inside the same tile.
  EXPECT_EQ(GetTilePixel(512, LngLatToTilePoint(9, 117.02331, 25.07682)), (IntPoint{221, 71}));
}

// Corners in all four hemispheres: the first tile and the pixel offset
// inside it agree with the standard Web-Mercator tile formulas,
// x = (lng + 180) / 360 * 2^z and y = (1 - asinh(tan(lat)) / pi) / 2 * 2^z,
// written here on their own; so do the world pixels of util/geo.h. A
// corner west of Greenwich lies in the western half of the grid, one south
// of the equator (or on it) in the southern half.
TEST(Geometry, FirstTileOfCornersInEveryHemisphere) {
  struct Corner {
    const char* name;
    double lng, lat;
  } corners[] = {
      {"New York", -74.0060, 40.7128},     {"Buenos Aires", -58.3816, -34.6037},
      {"Sydney", 151.2093, -33.8688},      {"London, west of Greenwich", -0.1276, 51.5072},
      {"Cape Town", 18.4241, -33.9249},    {"Honolulu", -157.8583, 21.3069},
      {"Fiji, west of 180", 179.99, -16.5}, {"Greenwich on the equator", 0, 0},
      {"Quito, just south", -78.4678, -0.1807},
  };
  for (const Corner& c : corners) {
    for (int64_t z : {1, 9, 15, 18, 22}) {
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(z));
      const double n = std::pow(2.0, static_cast<double>(z));
      const double x = (c.lng + 180) / 360 * n;
      const double y = (1 - std::asinh(std::tan(c.lat * M_PI / 180)) / M_PI) / 2 * n;
      const IntPoint tile{static_cast<int64_t>(std::floor(x)), static_cast<int64_t>(std::floor(y))};
      const IntPoint pixel{static_cast<int64_t>(std::floor((x - std::floor(x)) * 256)),
                           static_cast<int64_t>(std::floor((y - std::floor(y)) * 256))};
      // A corner on the equator starts at the first southern row.
      EXPECT_EQ(c.lng < 0, tile.X < n / 2);
      EXPECT_EQ(c.lat <= 0, tile.Y >= n / 2);

      const TilePoint p = LngLatToTilePoint(z, c.lng, c.lat);
      EXPECT_EQ(GetTileNumber(p), tile);
      EXPECT_EQ(GetTilePixel(256, p), pixel);

      const util::WorldPixel w = util::LngLatToPixel(z, c.lng, c.lat);
      EXPECT_EQ(static_cast<int64_t>(std::floor(w.X)), tile.X * 256 + pixel.X);
      EXPECT_EQ(static_cast<int64_t>(std::floor(w.Y)), tile.Y * 256 + pixel.Y);
    }
  }
}

// frac keeps the sign of its argument (truncation, not floor), and so does
// the pixel offset of a negative tile point; floor still picks the tile.
TEST(Geometry, FracAndNegativePoints) {
  struct Case {
    double v, frac;
  } cases[] = {{2.75, 0.75}, {-2.75, -0.75}, {0, 0}, {-0.25, -0.25}, {1e17, 0}, {7, 0}};
  for (const auto& c : cases) EXPECT_EQ(Frac(c.v), c.frac) << c.v;

  TilePoint p{-0.25, 3.5};
  EXPECT_EQ(GetTileNumber(p), (IntPoint{-1, 3}));
  EXPECT_EQ(GetTilePixel(256, p), (IntPoint{-64, 128}));
}

TEST(Geometry, OutOfRangeWritesOneConsoleLineAndGivesOrigin) {
  struct Case {
    double lng, lat;
    const char* line;  // empty: in range, no line
  } cases[] = {
      {0, 90.0001, "将LngLat转换为TileCoords错误: 纬度必须在-90和90之间\n"},
      {0, -90.5, "将LngLat转换为TileCoords错误: 纬度必须在-90和90之间\n"},
      {-180.5, 0, "将LngLat转换为TileCoords错误: 经度必须介于-180和180之间\n"},
      {180.0001, 10, "将LngLat转换为TileCoords错误: 经度必须介于-180和180之间\n"},
      // Both out of range: the latitude is reported.
      {-200, 95, "将LngLat转换为TileCoords错误: 纬度必须在-90和90之间\n"},
      {-180, -90, ""},
      {180, 90, ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    TilePoint p = LngLatToTilePoint(3, c.lng, c.lat);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.line) << c.lng << " " << c.lat;
    if (*c.line) {
      EXPECT_EQ(p, (TilePoint{0, 0}));
    }
  }
}

// At the poles the row is infinite; the integer conversions saturate
// instead of overflowing.
TEST(Geometry, PolesGiveSaturatedTileNumbers) {
  ::testing::internal::CaptureStdout();
  TilePoint north = LngLatToTilePoint(4, 10, 90);
  TilePoint south = LngLatToTilePoint(4, 10, -90);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(GetTileNumber(north).Y, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(GetTileNumber(south).Y, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(GetTilePixel(256, north).Y, 0);  // frac of infinity is NaN
  EXPECT_EQ(ToInt64(std::nan("")), 0);
  EXPECT_EQ(ToInt64(-3.9), -3);
}

TEST(Geometry, MinLevelTable) {
  struct Case {
    int64_t w, h, top, min;
  } cases[] = {
      {5000, 300, 18, 17},        // height 150 at level 17
      {200, 10000, 18, 18},       // the width fits at the top already
      {100000, 100000, 3, 0},     // runs out of levels
      {1000, 1000, -1, 0},        // negative top level
      {256, 100000, 5, 5},        // exactly 256 fits
      {257, 257, 5, 4},
      {513, 10000, 10, 9},        // 513 / 2 truncates to 256
      {4096, 4096, 12, 8},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 100, 45},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CalculateMinLevel(c.w, c.h, c.top), c.min) << c.w << "x" << c.h << " @" << c.top;
}

TEST(Geometry, PixelRoundTripAndAgreementWithTilePoint) {
  struct Case {
    int64_t z;
    double lng, lat;
  } cases[] = {{0, 0, 0}, {9, 117.02331, 25.07682}, {18, -73.9857, 40.7484}, {3, 179.9, -85}};
  for (const auto& c : cases) {
    util::WorldPixel px = util::LngLatToPixel(c.z, c.lng, c.lat);
    util::LngLat back = util::PixelToLngLat(c.z, px.X, px.Y);
    EXPECT_NEAR(back.Lng, c.lng, 1e-9) << c.z;
    EXPECT_NEAR(back.Lat, c.lat, 1e-9) << c.z;
    TilePoint t = LngLatToTilePoint(c.z, c.lng, c.lat);
    EXPECT_NEAR(px.X / 256, t.X, 1e-9 * std::max(1.0, t.X)) << c.z;
    EXPECT_NEAR(px.Y / 256, t.Y, 1e-9 * std::max(1.0, t.Y)) << c.z;
  }
}

// The centre is taken in projected pixels: a mosaic covering the north-west
// quarter of the level-1 world centres at latitude 66.51..., not at the mean
// of its edge latitudes (about 42.5).
TEST(Geometry, ImageCenterInProjectedPixels) {
  const double north = 85.05112877980659;
  struct Case {
    int64_t w, h, z;
    double lng, lat, centerLng, centerLat;
  } cases[] = {
      {256, 256, 0, -180, north, 0, 0},
      {256, 256, 1, -180, north, -90, 66.51326044311186},
      {0, 0, 9, 117.02331, 25.07682, 117.02331, 25.07682},
      {1 << 19, 1 << 19, 11, -180, north, 0, 0},
  };
  for (const auto& c : cases) {
    util::LngLat center = util::CalculateImageCenter(c.w, c.h, c.z, c.lng, c.lat);
    EXPECT_NEAR(center.Lng, c.centerLng, 1e-9) << c.w << " " << c.z;
    EXPECT_NEAR(center.Lat, c.centerLat, 1e-9) << c.w << " " << c.z;
  }
}

}  // namespace
}  // namespace velto::logic
