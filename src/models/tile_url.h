// How a map's published tiles are addressed: the folder layout its tiles
// are written in and the relative URL template a web map, TileJSON or the
// preview page loads them by.
//
// A folder output's files lie where the template says (util/paths.h), so a
// static host and the preview server serve them as they are. An archive has
// its own addressing and ignores the layout; its template is the address
// the preview server answers its tiles at, "tiles/{z}/{x}_{y}.<ext>".
//
// TMS: the folder's {y} counts rows from the south. Template goes with
// Scheme "tms" (TileJSON's "scheme", MapLibre's source "scheme", Leaflet's
// option tms: true); XyzTemplate writes the same address with "{-y}"
// (Leaflet, OpenLayers and QGIS XYZ layers read it as the row from the
// south), for a reader that takes an address only.
//
// Functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/task_config.h"
#include "util/paths.h"

namespace velto::models {

// The layout a map's folder output is written in: kXy for an archive, and
// for a layout that is none of the three.
util::paths::FolderLayout FolderLayoutOf(const TaskConfig& settings);

struct TileUrl {
  std::string Template;     // "tiles/{z}/{x}_{y}.png", "tiles/{z}/{x}/{y}.png"
  std::string Scheme;       // "xyz" or "tms"
  std::string XyzTemplate;  // Template, with "{-y}" for "tms"
};

// The relative URL template of the map's tiles, whose files end in `ext`
// (the tile encoding's extension: "png", "webp", ...).
TileUrl TileUrlOf(const TaskConfig& settings, std::string_view ext);

}  // namespace velto::models
