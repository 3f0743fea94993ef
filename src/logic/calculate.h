// Placement of the mosaic on the web-map tile grid (spherical Web Mercator,
// 2^z x 2^z tiles of 256 px at level z; tile columns count east from
// longitude -180, tile rows south from the projection's northern edge) and
// the lowest level of the pyramid.
//
// Each formula is kept in the exact form the pipeline relies on; two forms
// of the same projection may round differently, so none is rewritten into
// another. Pure functions: no state, no files, any thread.
#pragma once

#include <cstdint>

#include "util/result.h"

namespace velto::logic {

// A position measured in tiles of one level: the integer part is the tile's
// column and row, the fractional part the place inside that tile.
struct TilePoint {
  double X = 0;
  double Y = 0;
  bool operator==(const TilePoint&) const = default;
};

// A pair of whole numbers: a tile's column and row, or a pixel offset.
struct IntPoint {
  int64_t X = 0;
  int64_t Y = 0;
  bool operator==(const IntPoint&) const = default;
};

// The tile point of a longitude and latitude at level z. Out of range input
// (latitude outside [-90, 90] first, then longitude outside [-180, 180])
// does not fail the caller: one console line "将LngLat转换为TileCoords错误: "
// plus the reason is written and the point (0, 0) is returned.
TilePoint LngLatToTilePoint(int64_t z, double lng, double lat);

// The checked conversion behind LngLatToTilePoint: fails with
// "纬度必须在-90和90之间" or "经度必须介于-180和180之间".
Result<TilePoint> LngLatToTileCoords(int64_t z, double lng, double lat);

// (floor(x), floor(y)) as integers.
IntPoint GetTileNumber(TilePoint p);

// The point's pixel offset inside its tile, for a tile `tileSize` pixels
// wide: (floor(Frac(x) * T), floor(Frac(y) * T)).
IntPoint GetTilePixel(int64_t tileSize, TilePoint p);

// v minus v truncated toward zero; carries the sign of v.
double Frac(double v);

// The lowest pyramid level: counting down from `topLevel`, the first level
// at which the mosaic (width x height at the top level, halved per level)
// is at most 256 px on either side; never below 0.
int64_t CalculateMinLevel(int64_t width, int64_t height, int64_t topLevel);

// double -> int64 without undefined behaviour: values beyond the range
// saturate, NaN gives 0. Finite in-range values truncate as a cast does.
int64_t ToInt64(double v);

}  // namespace velto::logic
