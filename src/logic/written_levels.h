// The levels a map's cut writes, and how each is made: its tile side and
// the level of pre-tiles it is cut from. Final cutting, the downscale
// pyramid (which stops at the lowest pre-tile level needed), the resume
// check, the space check, the archive's metadata and the preview page all
// follow it, and so does an estimate made before the cut.
//
// The mosaic's own levels run from its lowest level M (where it fits
// 256 px across or down: row_sampling.h's LayOutPreTiles gives it from the
// source grid's headers alone) up to its drawing level, OriginalLevel.
//
// Tile side (TilePixels):
// - 256: levels M .. OriginalLevel, each at 256 px from its own pre-tiles,
//   unless a TileZoom k >= 2 is set by hand in config.ini: then level z is
//   cut from the pre-tiles of level s = min(z + k - 1, OriginalLevel) (k
//   capped at kMaxTileZoom) at 256 * 2^(s - z) px, so a tile covers its
//   grid cell of level z at level s's resolution.
// - 512: a tile of level z covers what 2 x 2 tiles of 256 px cover at level
//   z + 1 (the tileSize 512 convention of MapLibre and Leaflet's
//   zoomOffset -1): levels M - 1 .. OriginalLevel - 1 (never below 0), each
//   at 512 px from the pre-tiles of level z + 1, so every level of the
//   256 px pyramid has its 512 px counterpart one number lower. TileZoom is
//   not used with 512 (the tile side is set already).
//
// The range (LowestLevel, HighestLevel; 0 leaves that end where the
// mosaic's own levels end): only the levels inside it are written. A range
// that asks for a level the mosaic does not have is refused, never
// narrowed: the cut fails before it starts, naming the levels there are.
//
// Functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// Largest TileZoom honoured; larger values count as this.
inline constexpr int64_t kMaxTileZoom = 4;

struct WrittenLevel {
  int64_t Level = 0;         // z of its tiles
  int64_t TileSize = 256;    // side of its tiles in px
  int64_t PreTileLevel = 0;  // the pre-tile level it is cut from

  bool operator==(const WrittenLevel&) const = default;
};

// The levels the cut of `settings` writes, lowest first, for a mosaic whose
// own lowest level is `mosaicLowest`. Fails, saying which levels the map
// has, with "最低级别 <n> 低于本地图的最低级别 <m>（可生成 <m>-<t> 级）" for a
// lowest level below the mosaic's, and with "最高级别 <n> 低于本地图的最低
// 级别 <m>（...）" or "最高级别 <n> 高于本地图的最高级别 <t>（...）" for a
// highest level outside them (a hand-edited config.ini).
Result<std::vector<WrittenLevel>> WrittenLevelsOf(const models::TaskConfig& settings,
                                                  int64_t mosaicLowest);

// How level z is made under the tile side and TileZoom rules above,
// whether or not it is written.
WrittenLevel WrittenLevelAt(const models::TaskConfig& settings, int64_t z);

// The lowest pre-tile level that `levels` are cut from (the downscale
// pyramid's lowest level); OriginalLevel when there are none.
int64_t LowestPreTileLevel(const models::TaskConfig& settings,
                           const std::vector<WrittenLevel>& levels);

}  // namespace velto::logic
