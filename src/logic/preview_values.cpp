#include "logic/preview_values.h"

#include <string>

#include "logic/mosaic_bounds.h"
#include "logic/published_tiles.h"
#include "models/json_codec.h"
#include "task/app_settings.h"
#include "util/paths.h"

namespace velto::logic {
namespace {

// The page's title for a map without a name.
constexpr const char* kUnnamedMap = "未命名地图";

// `text` as a JavaScript string literal that may stand inside a <script>
// element: JSON's escapes, and then every character that could end the
// element or start markup ("<", ">", "&") and the two line separators JSON
// leaves bare but older scripts refuse. Braces are escaped too, so that no
// placeholder of another value is found inside the literal when the
// template is filled.
std::string ScriptStringLiteral(const std::string& text) {
  const std::string json =
      models::Json(text).dump(-1, ' ', false, models::Json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size() + 16);
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    switch (c) {
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      case '{': out += "\\u007b"; continue;
      case '}': out += "\\u007d"; continue;
      default: break;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
        (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// `text` as HTML element text: the five characters markup gives meaning,
// and braces, so that no placeholder of another value is found inside it
// when the template is filled.
std::string HtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '{': out += "&#123;"; break;
      case '}': out += "&#125;"; break;
      default: out += c;
    }
  }
  return out;
}

// The basemap the user had set when the cut ran. A settings file that
// cannot be read, or an address edited into it by hand that a save would
// refuse, gives a page without a basemap rather than a failed cut.
std::string BasemapAtCutTime() {
  auto settings = task::LoadAppSettings();
  if (!settings || !task::CheckBasemapUrl(settings->BasemapUrl)) return "";
  return settings->BasemapUrl;
}

}  // namespace

net::PreviewValues PreviewValuesFor(const models::TaskConfig& settings, const CutPlan& plan) {
  // The bounds follow the projected pixels, as the tiles do; a mosaic that
  // runs past the world's edges is clipped to them.
  const MosaicBounds bounds = MosaicBoundsOf(settings, plan);
  const std::string& system = settings.CoordinateSystem;
  std::string coordType = (system == "wgs84" || system == "cgcs2000") ? "gps84" : system;
  const PublishedTiles tiles = PublishedTilesOf(settings);
  // A plan without its levels (none cut yet): the mosaic's whole pyramid.
  const int64_t lowest = plan.Written.empty() ? plan.MinLevel : plan.Written.front().Level;
  const int64_t highest = plan.Written.empty() ? settings.OriginalLevel : plan.Written.back().Level;
  const bool archive = settings.OutputFormat == models::kOutputMbtiles ||
                       settings.OutputFormat == models::kOutputPmtiles;
  const std::string archiveName =
      archive ? util::paths::ArchiveFileStem(settings.Name) + "." + settings.OutputFormat : "";
  return net::PreviewValues{
      {"centerLng", bounds.CenterLng},
      {"centerLat", bounds.CenterLat},
      {"minLevel", lowest},
      {"maxLevel", highest},
      {"corrdType", coordType},
      {"OriginalCoordinateSystem", system},
      {"west", bounds.West},
      {"north", bounds.North},
      {"east", bounds.East},
      {"south", bounds.South},
      {"tileExt", tiles.Ext},
      {"basemapUrl", ScriptStringLiteral(BasemapAtCutTime())},
      // Page text: the map's name as the page's title.
      {"title", HtmlText(settings.Name.empty() ? std::string(kUnnamedMap) : settings.Name)},
      // How the tiles are addressed beside the page (published_tiles.h).
      {"tileUrl", tiles.Template},
      {"tileSize", tiles.TileSize},
      {"scheme", tiles.Scheme},
      // The archive beside the page ("" for a folder of tiles), a string
      // literal, and its format: "mbtiles", "pmtiles" or "".
      {"archive", ScriptStringLiteral(archiveName)},
      {"archiveFormat", archive ? settings.OutputFormat : std::string()},
      // The map's credit line, a string literal.
      {"attribution", ScriptStringLiteral(settings.Attribution)},
  };
}

}  // namespace velto::logic
