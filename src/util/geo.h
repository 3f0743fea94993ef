// Geographic conversions on the spherical Web Mercator world of 256 x 256
// pixels at level 0, doubling per level: world pixel of a longitude and
// latitude, the inverse, and the centre of a mosaic placed by its top-left
// corner. Formulas are kept in their exact form (no rewriting that could
// round differently). Pure functions, any thread.
#pragma once

#include <cstdint>

namespace velto::util {

struct LngLat {
  double Lng = 0;
  double Lat = 0;
};

struct WorldPixel {
  double X = 0;
  double Y = 0;
};

// World pixel of (lng, lat) at level z; no range check.
WorldPixel LngLatToPixel(int64_t z, double lng, double lat);

// Longitude and latitude of world pixel (px, py) at level z.
LngLat PixelToLngLat(int64_t z, double px, double py);

// Centre of a mosaic `width` x `height` pixels of level z whose top-left
// corner lies at (lng, lat), taken in projected pixels.
LngLat CalculateImageCenter(int64_t width, int64_t height, int64_t z, double lng, double lat);

}  // namespace velto::util
