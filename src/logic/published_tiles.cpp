/*
 * Derives a map's published tile addressing from its settings: the extension from its encoding,
 * the side 512 only when TilePixels is 512, otherwise 256, and the template and scheme from
 * TileUrlOf.
 */
#include "logic/published_tiles.h"

#include "logic/tile_encoding.h"
#include "models/tile_url.h"

namespace velto::logic {

PublishedTiles PublishedTilesOf(const models::TaskConfig& settings) {
  PublishedTiles out;
  out.Ext = TileEncoding::Of(settings).Ext();
  out.TileSize = settings.TilePixels == 512 ? 512 : 256;
  const models::TileUrl url = models::TileUrlOf(settings, out.Ext);
  out.Template = url.Template;
  out.Scheme = url.Scheme;
  return out;
}

}  // namespace velto::logic
