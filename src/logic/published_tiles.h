// How a map's published tiles are addressed, relative to its output folder:
// the template a web map or TileJSON names them by, its row order, the
// side of a tile and the file extension. The one place the preview page's
// values and tiles.json take these from.
//
// A folder of tiles follows the map's TileLayout; an archive (MBTiles,
// PMTiles) has its own addressing inside the file, and the template named
// for it is the address at which the preview server answers its tiles
// (tiles/{z}/{x}_{y}.<ext>, task/preview_server.h).
#pragma once

#include <cstdint>
#include <string>

#include "models/task_config.h"

namespace velto::logic {

struct PublishedTiles {
  std::string Template;         // e.g. "tiles/{z}/{x}_{y}.png"
  std::string Scheme = "xyz";   // "xyz", or "tms" (rows counted from the south)
  int64_t TileSize = 256;       // 256 or 512
  std::string Ext = "png";      // "png", "webp" or "jpg"
};

PublishedTiles PublishedTilesOf(const models::TaskConfig& settings);

}  // namespace velto::logic
