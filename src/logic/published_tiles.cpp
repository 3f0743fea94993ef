#include "logic/published_tiles.h"

namespace velto::logic {

PublishedTiles PublishedTilesOf(const models::TaskConfig& settings) {
  PublishedTiles out;
  if (settings.TileFormat == models::kTileWebp)
    out.Ext = "webp";
  else if (settings.TileFormat == models::kTileJpeg)
    out.Ext = "jpg";
  out.TileSize = settings.TilePixels == 512 ? 512 : 256;
  const bool archive = settings.OutputFormat == models::kOutputMbtiles ||
                       settings.OutputFormat == models::kOutputPmtiles;
  const std::string& layout = archive ? std::string(models::kLayoutXy) : settings.TileLayout;
  if (layout == models::kLayoutXyz || layout == models::kLayoutTms) {
    out.Template = "tiles/{z}/{x}/{y}." + out.Ext;
    if (layout == models::kLayoutTms) out.Scheme = "tms";
  } else {
    out.Template = "tiles/{z}/{x}_{y}." + out.Ext;
  }
  return out;
}

}  // namespace velto::logic
