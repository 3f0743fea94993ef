// tiles.json: a TileJSON 3.0.0 description of a finished cut, written into
// the output folder beside demo.html, so that a web map or a GIS can add
// the tiles from it. Its tile template is relative to the folder it lies
// in (published_tiles.h): for a folder of tiles their own files; for an
// archive the address at which the preview server answers the archive's
// tiles, since a tile template cannot name a tile inside one file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "logic/cut_plan.h"
#include "logic/tile_sink.h"
#include "models/task_config.h"

namespace velto::logic {

struct TileJsonInput {
  std::string Name;
  std::string Attribution;
  std::string Template;  // relative, with {z}, {x} and {y}
  std::string Scheme = "xyz";
  int64_t TileSize = 256;
  std::string Format = "png";  // the tiles' file extension
  int64_t MinZoom = 0;         // the levels written
  int64_t MaxZoom = 0;
  double West = 0, South = 0, East = 0, North = 0;
  double CenterLng = 0, CenterLat = 0;
};

// The TileJSON text: "tilejson" "3.0.0", "tiles" (the one template),
// "name", "attribution", "scheme", "format", "minzoom", "maxzoom",
// "bounds" [w, s, e, n], "center" [lng, lat, zoom] (one level above the
// lowest, as the preview page opens) and "tileSize" when not 256. Levels
// are clamped to 0..30 and ordered, the bounds to the longitudes and
// latitudes that exist.
std::string TileJsonText(const TileJsonInput& input);

// What a cut of `settings` that `plan` measured wrote, with `written` the
// tiles held by level (levels without tiles are not named).
TileJsonInput TileJsonInputFor(const models::TaskConfig& settings, const CutPlan& plan,
                               const std::map<int64_t, SinkLevel>& written);

}  // namespace velto::logic
