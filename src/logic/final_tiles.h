// Final tile cutting: for every level in PreLevelTilesInfo, cuts the web-map
// tiles the mosaic touches out of the cache's pre-tiles and writes them to
// <OutputPath>/tiles/<z>/<x>_<y>.png. Tiles are placed by where the mosaic's
// top-left corner falls on each level's tile grid. Fully transparent tiles
// are not written. A tile that fails (its pre-tile cannot be read, its file
// cannot be created, written or closed) is printed on the console as
// "Error in processing tile (x, y): <reason>" and fails its level once the
// rest of the level has been tried: a missing tile is never a success.
//
// Every tile is a T x T PNG (zlib level 0; RGB when every pixel is opaque,
// RGBA otherwise). Translucent colour is quantised the way an 8-bit
// premultiplied canvas stores it (imaging::PremultipliedRoundTrip), so the
// output does not depend on which path cut the tile.
//
// Tile size per level (TileZoom from config.ini, normally 0):
// - TileZoom <= 1: every level z at config.TileSize (256) from its own
//   pre-tiles.
// - TileZoom k >= 2 (capped at 4): level z is cut from the pre-tiles of
//   level s = min(z + k - 1, OriginalLevel), at 256 * 2^(s - z) px, so a
//   tile covers exactly its grid cell of level z at level s's resolution.
//   For k = 2 that is 256 px at the top level and 512 px from the level
//   above everywhere else. Larger values would make single tiles of 4096 px
//   and more, hence the cap.
//
// How a level is cut (GenderFinalTilesDone): the level is split into
// vertical strips of kFinalStripColumns pre-tile columns; each strip is
// walked top to bottom keeping only the decoded pre-tile rows its tiles
// still need, so a pre-tile is decoded once per strip (pre-tiles at a strip
// border twice) and memory follows the strip's width, not the mosaic. Five
// worker threads decode the next pre-tile row while they cut the tiles of
// the rows already decoded; they are joined before the level returns.
// GenderFinalTilesCut is the plain one-tile path (it reads its pre-tiles
// itself); both write the same files.
//
// Tiles outside the level's world grid (column or row < 0 or >= 2^z, e.g.
// rows above a corner north of latitude 85.0511) are not cut; one task log
// line counts them. For such a northern corner the pixel offset is taken
// from the top edge of the corner's tile (offset + T), so the tiles that
// remain sit where the grid puts them.
//
// Threads: the stage runs on the caller's thread and uses its own workers;
// the task record is only read by the workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "models/task_config.h"
#include "util/result.h"
#include "util/time_format.h"

namespace velto::logic {

// Largest TileZoom honoured; larger values count as this.
inline constexpr int64_t kMaxTileZoom = 4;
// Pre-tile columns per strip of GenderFinalTilesDone.
inline constexpr int64_t kFinalStripColumns = 8;
// Worker threads per level.
inline constexpr int kFinalCutWorkers = 5;

// One tile to cut.
struct FinalCutJob {
  const models::TaskConfig* tileConfig = nullptr;  // shared, read only
  models::PreTilesInfo levelInfo;                  // the level record prepared for cutting
  int64_t tileX = 0;
  int64_t tileY = 0;
  int64_t startX = 0;  // tile's left edge in pixels of the pre-tile grid; < 0 left of it
  int64_t startY = 0;  // tile's top edge likewise
};

// Where the tiles of a level lie. The pre-tile grid (MaxCol x MaxRow
// pre-tiles of PreCutSize px) touches Columns x Rows tiles of TileSize px;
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

  FinalCutJob Job(const models::TaskConfig& config, const models::PreTilesInfo& levelInfo,
                  int64_t row, int64_t col) const;
  // False for tiles outside the world grid, which are not cut.
  bool InWorld(int64_t row, int64_t col) const;
};

// The layout of a prepared level, with the task's TileSize and PreCutSize.
// Fails when either is not positive.
Result<FinalTileLayout> LayoutFinalTiles(const models::TaskConfig& config,
                                         const models::PreTilesInfo& levelInfo);

// A level record prepared for cutting, with its tile side.
struct PreparedLevel {
  models::PreTilesInfo Info;  // Level = z; PreImageLevel, MaxRow, MaxCol of the level read
  int64_t TileSize = 0;       // 0: keep the task's TileSize
};

// Prepares level z of the task's table by the TileZoom rule above. Fails
// with "获取级别 %d 的信息失败: key对应的值不存在" when a level it needs is
// missing from PreLevelTilesInfo.
Result<PreparedLevel> PrepareFinalLevel(const models::TaskConfig& config, int64_t z);

// Progress percent after `done` of `levels` levels, a whole number: 60 + 3
// per level while that stays within 80, otherwise the whole part of
// 60 + 20 * done / levels; never above 80, never down as `done` grows.
double FinalCutPercent(int64_t done, int64_t levels);

// The stage; saves a "切片中" progress record after each level and returns
// the number of tile files written. Sets config.TileSize per level when
// TileZoom >= 2 (it keeps the last value).
Result<int64_t> GenderFinalTiles(models::TaskConfig& config, util::TimePoint startTime);

// Cuts all tiles of one level; `levelInfo` is the level's record prepared for
// cutting (PreImageLevel = the level whose pre-tiles are read). Returns the
// number of files written. Fails with "切片 <z>/<x>_<y>.png 失败: <reason>"
// for the first failed tile in row then column order, after trying every
// tile; also for an unusable tile or pre-tile size, or when memory runs out.
Result<int64_t> GenderFinalTilesDone(const models::TaskConfig& config,
                                     const models::PreTilesInfo& levelInfo);

// Cuts and writes one tile, reading the pre-tiles it touches.
Status GenderFinalTilesCut(const models::TaskConfig& config, const models::PreTilesInfo& levelInfo,
                           int64_t tileX, int64_t tileY, int64_t startX, int64_t startY);

// Work queue of a level's workers: closures run in any order. Push never
// waits; Pop waits for work and returns false once the queue is closed and
// empty. Any thread.
class FinalCutQueue {
 public:
  void Push(std::function<void()> task);
  bool Pop(std::function<void()>& task);
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
};

// Counts work in flight; Wait returns once every Add is matched by Done.
class FinalCutCounter {
 public:
  void Add(int64_t n);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int64_t pending_ = 0;
};

// One of the level's worker threads: runs tasks until the queue is closed
// and empty, counting each done. A tile task prints its failure line itself.
void worker(FinalCutQueue& queue, FinalCutCounter& pending);

}  // namespace velto::logic
