// A city map of West Lake, Hangzhou, drawn procedurally in the manner of a
// printed and scanned town plan: paper, the lake with its islands and
// causeways, canals and streams, wooded hills with contour lines, parks,
// main roads with casings, a street grid with building blocks, pagodas and
// temples, a graticule, a frame, a scale bar and a north arrow.
//
// The features are given in longitude and latitude (WGS 84, approximate
// outlines) and projected onto the sheet with the spherical Web Mercator
// world pixels of util/geo.h, so the drawing sits where the real place is
// when the sheet is cut into tiles at its level with its top-left corner.
// Line widths and symbol sizes are chosen for level 16 and scale with
// 2^(level - 16).
//
// Deterministic: the same sheet gives the same pixels on every run (no
// clock, no shared random state). Pure function of its argument, any
// thread; it allocates the raster and a label plane of the sheet's size.
#pragma once

#include <cstdint>

#include "imaging/raster.h"
#include "util/result.h"

namespace velto::sample {

// The sample map is drawn on the imaging module's rasters.
using imaging::ConstRasterView;
using imaging::kBytesPerPixel;
using imaging::Raster;
using imaging::RasterView;

// Where the drawing lies on the web map.
struct MapSheet {
  int64_t Level = 16;
  double StartLng = 0;  // top-left corner
  double StartLat = 0;
  int Width = 0;   // pixels
  int Height = 0;
};

// The sheet the sample map uses: level 16, 2700 x 1950 pixels from
// 120.122 E, 30.2648 N, which holds the whole lake, the hills to its west
// and south and the old city to its east.
MapSheet WestLakeSheet();

// Draws the map onto a new opaque raster of the sheet's size. Fails only
// when the raster cannot be allocated or the sheet is empty.
Result<Raster> DrawWestLakeMap(const MapSheet& sheet);

}  // namespace velto::sample
