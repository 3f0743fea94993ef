/*
 * Converts between longitude and latitude and world pixels of the Web Mercator grid at a zoom
 * level, where the world is 256 times 2^z pixels wide.
 */
#include "util/geo.h"

#include <cmath>

namespace velto::util {
namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

WorldPixel LngLatToPixel(int64_t z, double lng, double lat) {
  double n = std::pow(2.0, static_cast<double>(z));
  double phi = lat * kPi / 180;
  double x = (180 + lng) / 360 * n * 256;
  // At latitude 0 the log term is log(1) = 0, so y is half the world: 128 at z 0.
  double y = (1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / kPi) * 0.5 * n * 256;
  return WorldPixel{x, y};
}

LngLat PixelToLngLat(int64_t z, double px, double py) {
  double n = std::pow(2.0, static_cast<double>(z));
  double s = 256 * n;
  double lng = 360 * (px / s) - 180;
  double lat = 180 * std::atan(std::sinh((1 - 2 * (py / s)) * kPi)) / kPi;
  return LngLat{lng, lat};
}

LngLat CalculateImageCenter(int64_t width, int64_t height, int64_t z, double lng, double lat) {
  WorldPixel p = LngLatToPixel(z, lng, lat);
  // The half-size offsets are added in pixels, then converted back, so the centre follows the
  // projection rather than averaging degrees.
  double x = p.X + static_cast<double>(width) * 0.5;
  double y = p.Y + static_cast<double>(height) * 0.5;
  return PixelToLngLat(z, x, y);
}

}  // namespace velto::util
