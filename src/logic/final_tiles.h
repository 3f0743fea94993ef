// Final tile cutting: for every level the plan writes (CutPlan::Written), cuts the
// web-map tiles the mosaic touches out of the cache's pre-tiles and puts
// them into the cut's tile sink (StageContext::tiles, tile_sink.h: a folder
// or an archive's part store). Tiles are placed by where the mosaic's
// top-left corner falls on each level's tile grid. Fully transparent tiles
// are not written. A tile that fails (its pre-tile cannot be read, its file
// cannot be created, written or closed, or a pre-tile of the level's grid
// is missing from the cache) is printed on the console as
// "Error in processing tile (x, y): <reason>" and fails its level once the
// rest of the level has been tried: a missing tile is never a success.
//
// Every tile is T x T pixels, encoded as the map says (tile_encoding.h).
// CutFinalTiles keeps the small quantised tiles of all its levels by their
// pixels (tile_reuse.h), so the many tiles of one colour or of the same
// few colours are quantised once.
//
// Tile size per level: as written_levels.h says (TilePixels, and TileZoom
// from config.ini, normally 0):
// - 256 and TileZoom <= 1: every level z at the plan's TileSize (256) from
//   its own pre-tiles.
// - 256 and TileZoom k >= 2 (capped at 4): level z is cut from the
//   pre-tiles of level s = min(z + k - 1, OriginalLevel), at 256 * 2^(s - z)
//   px, so a tile covers exactly its grid cell of level z at level s's
//   resolution. For k = 2 that is 256 px at the top level and 512 px from
//   the level above everywhere else. Larger values would make single tiles
//   of 4096 px and more, hence the cap.
// - 512: level z at 512 px from the pre-tiles of level z + 1, its grid
//   cell of level z at level z + 1's resolution: the 2 x 2 tiles of 256 px
//   of level z + 1, pixel for pixel.
//
// How a level is cut (CutLevel): the level is split into
// vertical strips of kFinalStripColumns pre-tile columns; each strip is
// walked top to bottom keeping only the decoded pre-tile rows its tiles
// still need, so a pre-tile is decoded once per strip (pre-tiles at a strip
// border twice) and memory follows the strip's width, not the mosaic. Five
// worker threads decode the next pre-tile row while they cut the tiles of
// the rows already decoded; they are joined before the level returns.
// CutOneTile is the plain one-tile path (it reads its pre-tiles itself);
// both write the same files.
//
// Tiles outside the level's world grid (column or row < 0 or >= 2^z, e.g.
// rows above a corner north of latitude 85.0511) are not cut. A mosaic that
// crosses the 180 degree meridian is cut up to it: its tiles of columns >=
// 2^z are counted in one task log line for the whole cut ("共有 N 个切片位于
// 180°经线以东，已跳过"), the others beyond the grid's edges in one line per
// level. For a corner north of the grid the pixel offset is taken
// from the top edge of the corner's tile (offset + T), so the tiles that
// remain sit where the grid puts them.
//
// Threads: the stage runs on the caller's thread and uses a worker pool of
// its own for each level; the settings and the plan are only read.
#pragma once

#include <cstdint>

#include "imaging/raster.h"
#include "logic/stage_context.h"
#include "logic/written_levels.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

class TileReuse;  // tile_reuse.h

// Pre-tile columns per strip of CutLevel.
inline constexpr int64_t kFinalStripColumns = 8;
// A level record prepared for cutting, with its tile side.
struct PreparedLevel {
  models::PreTilesInfo Info;  // Level = z; PreImageLevel, MaxRow, MaxCol of the level read
  int64_t TileSize = 0;
};

// One tile to cut.
struct FinalCutJob {
  models::PreTilesInfo levelInfo;  // the level record prepared for cutting
  int64_t tileX = 0;
  int64_t tileY = 0;
  int64_t startX = 0;  // tile's left edge in pixels of the pre-tile grid; < 0 left of it
  int64_t startY = 0;  // tile's top edge likewise
};

// Where the tiles of a level lie. The pre-tile grid (MaxCol x MaxRow
// pre-tiles of PreTileSize px) touches Columns x Rows tiles of TileSize px;
// job (row i, column j) is tile (FirstTileX + j, FirstTileY + i) with
// startX = j * TileSize - OffsetX, startY = i * TileSize - OffsetY.
struct FinalTileLayout {
  int64_t TileSize = 0;
  int64_t FirstTileX = 0;
  int64_t FirstTileY = 0;
  int64_t OffsetX = 0;  // the mosaic corner's pixel inside the first tile
  int64_t OffsetY = 0;
  int64_t Columns = 0;
  int64_t Rows = 0;
  // Tiles per side of the level's world grid (2^z).
  int64_t WorldTiles = 0;

  FinalCutJob Job(const models::PreTilesInfo& levelInfo, int64_t row, int64_t col) const;
  // False for tiles outside the world grid, which are not cut.
  bool InWorld(int64_t row, int64_t col) const;
};

// The layout of a prepared level, from the mosaic's corner in the settings
// and the plan's pre-tile side. Fails when the tile or pre-tile side is not
// positive.
Result<FinalTileLayout> LayoutFinalTiles(const StageContext& ctx, const PreparedLevel& level);

// Prepares level z by the rules above (WrittenLevelAt), from the plan's
// level table. Fails with "获取级别 %d 的信息失败: key对应的值不存在" when the
// pre-tile level it is cut from is missing from the table.
Result<PreparedLevel> PrepareFinalLevel(const StageContext& ctx, int64_t z);

// The stage: cuts every level the plan writes, reusing the levels the
// journal names as cut (one log line each, their tiles counted), counting
// the level row sampling cut already (CutPlan::CutWhileSampling) and
// recording each level it finishes. It reports tiles cut of all the levels'
// tiles on the grid. Returns the number of tile files written.
Result<int64_t> CutFinalTiles(const StageContext& ctx);

// Cuts all tiles of one prepared level; returns the number of files
// written. Fails with "切片 <z>/<x>_<y>.<ext> 失败: <reason>" for the first
// failed tile in row then column order, after trying every tile; also for
// an unusable tile or pre-tile size, or when memory runs out.
Result<int64_t> CutLevel(const StageContext& ctx, const PreparedLevel& level);

// The tiles of a prepared level that are cut: rows [RowLo, RowHi) and
// columns [ColLo, ColHi) of its layout (job indexes), those on the world
// grid. A tile of column j belongs to strip StripOf(j) of the level's walk,
// the unit the journal records (logic/cut_journal.h).
struct LevelTileRange {
  FinalTileLayout Layout;
  int64_t RowLo = 0, RowHi = 0;
  int64_t ColLo = 0, ColHi = 0;

  int64_t StripOf(const models::PreTilesInfo& level, int64_t preTileSize, int64_t col) const;
};
Result<LevelTileRange> TileRangeOf(const StageContext& ctx, const PreparedLevel& level);

// Encodes a drawn tile and hands it to the cut's tile sink, unless it is
// fully transparent: the size of the tile stored (for the journal's
// digest), or nullopt when there is none.
// With `reuse`, a quantised tile whose pixels the cut has already encoded
// is taken from it (tile_reuse.h).
Result<std::optional<uint64_t>> PutFinalTile(const StageContext& ctx, const FinalCutJob& job,
                                             imaging::Raster& canvas, TileReuse* reuse = nullptr);
// The level's error for a failed tile: "切片 <z>/<x>_<y>.<ext> 失败: <cause>".
Error FinalTileError(const CutPlan& plan, const FinalCutJob& job, const Error& cause);
// "Error in processing tile (x, y): <reason>" on the console.
void ReportFinalTileFailure(const FinalCutJob& job, const Error& error);

// Cuts and writes one tile, reading the pre-tiles it touches.
Status CutOneTile(const StageContext& ctx, const PreparedLevel& level, int64_t tileX,
                  int64_t tileY, int64_t startX, int64_t startY);

}  // namespace velto::logic
