/*
 * Converts longitude and latitude to Web Mercator tile positions, splits a position into tile
 * number and in-tile pixel, and picks the pyramid's lowest level; the checked conversion feeds the
 * logging one.
 */
#include "logic/calculate.h"

#include <cmath>
#include <limits>
#include <string>

#include "util/console.h"

namespace velto::logic {
namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

int64_t ToInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; every double below it fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

Result<TilePoint> LngLatToTileCoords(int64_t z, double lng, double lat) {
  if (lat < -90 || lat > 90) return Fail("纬度必须在-90和90之间");
  if (lng < -180 || lng > 180) return Fail("经度必须介于-180和180之间");
  double n = std::pow(2.0, static_cast<double>(z));
  double x = (lng + 180) / 360 * n;
  double s = std::sin(lat * kPi / 180);
  // At z=1, lng 0 and lat 0 give n=2, s=0, x=1 and y=1: the corner four tiles share. At lat ±90
  // the log is infinite, so y is infinite and ToInt64 later saturates it.
  double y = n * (0.5 * (1 - std::log((1 + s) / (1 - s)) * 0.5 / kPi));
  return TilePoint{x, y};
}

TilePoint LngLatToTilePoint(int64_t z, double lng, double lat) {
  auto p = LngLatToTileCoords(z, lng, lat);
  if (!p) {
    util::ConsoleLine("将LngLat转换为TileCoords错误: " + p.error().message());
    return TilePoint{0, 0};
  }
  return *p;
}

IntPoint GetTileNumber(TilePoint p) {
  return IntPoint{ToInt64(std::floor(p.X)), ToInt64(std::floor(p.Y))};
}

double Frac(double v) {
  double whole;
  return std::modf(v, &whole);
}

IntPoint GetTilePixel(int64_t tileSize, TilePoint p) {
  double t = static_cast<double>(tileSize);
  return IntPoint{ToInt64(std::floor(Frac(p.X) * t)), ToInt64(std::floor(Frac(p.Y) * t))};
}

int64_t CalculateMinLevel(int64_t width, int64_t height, int64_t topLevel) {
  int64_t i = 0;
  for (int64_t level = topLevel; level >= 0; --level, ++i) {
    int64_t d = ToInt64(std::pow(2.0, static_cast<double>(i)));
    // A 1000 x 1200 mosaic at top level 18: i=2 divides by 4, giving width 250, so level 16 is
    // returned; either side alone decides.
    if (width / d <= 256 || height / d <= 256) return level;
  }
  return 0;
}

}  // namespace velto::logic
