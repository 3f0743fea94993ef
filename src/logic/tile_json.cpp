/*
 * Builds the TileJSON text of a finished cut. TileJsonInputFor gathers the name, template, scheme
 * and bounds from the settings and plan, and the zoom range from the levels actually written.
 * TileJsonText normalises zooms and bounds, then dumps them as indented JSON.
 */
#include "logic/tile_json.h"

#include <algorithm>

#include "logic/mosaic_bounds.h"
#include "logic/published_tiles.h"
#include "models/json_codec.h"

namespace velto::logic {
namespace {

constexpr int64_t kHighestZoom = 30;

double Clamp(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

}  // namespace

std::string TileJsonText(const TileJsonInput& in) {
  // Levels are clamped to 0..30 and a reversed pair is swapped: min 25 and max 40 become 25..30,
  // while min 12 and max 3 become 3..12.
  int64_t minZoom = std::clamp<int64_t>(in.MinZoom, 0, kHighestZoom);
  int64_t maxZoom = std::clamp<int64_t>(in.MaxZoom, 0, kHighestZoom);
  if (minZoom > maxZoom) std::swap(minZoom, maxZoom);
  // Corners given in either order are sorted before clamping, so West 120 and East 100 yield
  // bounds 100..120.
  const double west = Clamp(std::min(in.West, in.East), -180, 180);
  const double east = Clamp(std::max(in.West, in.East), -180, 180);
  const double south = Clamp(std::min(in.South, in.North), -90, 90);
  const double north = Clamp(std::max(in.South, in.North), -90, 90);

  models::Json json;
  json["tilejson"] = "3.0.0";
  json["name"] = in.Name;
  json["attribution"] = in.Attribution;
  json["tiles"] = models::Json::array({in.Template});
  // Any scheme other than "tms" is written as "xyz".
  json["scheme"] = in.Scheme == "tms" ? "tms" : "xyz";
  json["format"] = in.Format;
  if (in.TileSize != 256) json["tileSize"] = in.TileSize;
  json["minzoom"] = minZoom;
  json["maxzoom"] = maxZoom;
  json["bounds"] = {west, south, east, north};
  // The center stays inside the bounds, and its zoom is one above the lowest level unless that
  // would pass the highest: a 3..3 range gives zoom 3.
  json["center"] = {Clamp(in.CenterLng, west, east), Clamp(in.CenterLat, south, north),
                    std::min(maxZoom, minZoom + 1)};
  // Invalid UTF-8 in the name or attribution is replaced instead of making dump throw.
  return json.dump(2, ' ', false, models::Json::error_handler_t::replace) + "\n";
}

TileJsonInput TileJsonInputFor(const models::TaskConfig& settings, const CutPlan& plan,
                               const std::map<int64_t, SinkLevel>& written) {
  const PublishedTiles tiles = PublishedTilesOf(settings);
  const MosaicBounds bounds = MosaicBoundsOf(settings, plan);
  TileJsonInput in{.Name = settings.Name,
                   .Attribution = settings.Attribution,
                   .Template = tiles.Template,
                   .Scheme = tiles.Scheme,
                   .TileSize = tiles.TileSize,
                   .Format = tiles.Ext,
                   .West = bounds.West,
                   .South = bounds.South,
                   .East = bounds.East,
                   .North = bounds.North,
                   .CenterLng = bounds.CenterLng,
                   .CenterLat = bounds.CenterLat};
  bool any = false;
  // Levels with no tiles are ignored; the first level with tiles sets both ends of the range.
  for (const auto& [level, held] : written) {
    if (held.Tiles <= 0) continue;
    in.MinZoom = any ? std::min(in.MinZoom, level) : level;
    in.MaxZoom = any ? std::max(in.MaxZoom, level) : level;
    any = true;
  }
  // With nothing written, the range falls back to the plan's lowest level and the configured
  // original level.
  if (!any) {
    in.MinZoom = plan.MinLevel;
    in.MaxZoom = settings.OriginalLevel;
  }
  return in;
}

}  // namespace velto::logic
