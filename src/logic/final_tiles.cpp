#include "logic/final_tiles.h"


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "imaging/raster.h"
#include "logic/calculate.h"
#include "logic/cut_journal.h"
#include "logic/pretile_file.h"
#include "logic/tile_encoding.h"
#include "logic/tile_reuse.h"
#include "logic/tile_sink.h"
#include "logic/thread_budget.h"
#include "util/paths.h"
#include "util/worker_pool.h"
#include "log/log.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/sys_file.h"

namespace velto::logic {
namespace {

using models::PreTilesInfo;

std::string Str(int64_t v) { return std::to_string(v); }

// Division rounding toward minus infinity (b > 0).
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The pre-tile of 0-based row r and column c of `level` in the cache.
std::string preTilePath(const CutPlan& plan, int64_t level, int64_t r, int64_t c) {
  return util::paths::PreTilePath(plan.CacheDir, level, r + 1, c + 1);
}

// A pre-tile as read from the cache: absent, decoded, or failed with the
// tile-facing error text.
struct PreTile {
  enum class State { kMissing, kReady, kFailed };
  State state = State::kMissing;
  imaging::Raster pixels;
  Error error;
};

PreTile loadPreTile(const std::string& path) {
  PreTile out;
  // Open first so that "absent" and "cannot be opened" are told apart from
  // a file that opens but does not decode.
  int fd = util::sys::OpenFd(path, util::sys::kRead);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return out;
    out.state = PreTile::State::kFailed;
    out.error = Error::Wrap("打开预切图片 " + path + " 失败: ",
                            Error("open " + path + ": " + util::ErrnoText(err)));
    return out;
  }
  const util::ScopedFd in(fd);
  auto decoded = ReadPreTile(in, path);
  if (!decoded) {
    out.state = PreTile::State::kFailed;
    out.error = Error::Wrap("解码预切图片 " + path + " 失败: ", decoded.error());
    return out;
  }
  out.state = PreTile::State::kReady;
  out.pixels = std::move(*decoded);
  return out;
}

// Copies the part of pre-tile (r, c) that falls inside the tile whose
// top-left corner is (startX, startY) of the pre-tile grid.
void drawPreTile(const imaging::RasterView& canvas, int64_t tileSize, int64_t preSize,
                 int64_t startX, int64_t startY, int64_t r, int64_t c,
                 const imaging::Raster& pixels) {
  const int64_t sx0 = std::max<int64_t>(startX - c * preSize, 0);
  const int64_t sx1 = std::min<int64_t>(startX + tileSize - c * preSize, preSize);
  const int64_t sy0 = std::max<int64_t>(startY - r * preSize, 0);
  const int64_t sy1 = std::min<int64_t>(startY + tileSize - r * preSize, preSize);
  if (sx0 >= sx1 || sy0 >= sy1) return;
  const int64_t dx = std::max<int64_t>(c * preSize - startX, 0);
  const int64_t dy = std::max<int64_t>(r * preSize - startY, 0);
  if (dx >= tileSize || dy >= tileSize) return;
  imaging::DrawSrc(canvas, static_cast<int>(dx), static_cast<int>(dy),
                   pixels.Sub(static_cast<int>(sx0), static_cast<int>(sy0),
                              static_cast<int>(sx1), static_cast<int>(sy1)));
}

Result<std::optional<uint64_t>> writeTile(const StageContext& ctx, const FinalCutJob& job,
                                          imaging::Raster& canvas, TileReuse* reuse = nullptr) {
  return PutFinalTile(ctx, job, canvas, reuse);
}

// The level's error for a failed tile: which tile, and why.
Error tileError(const CutPlan& plan, const FinalCutJob& job, const Error& cause) {
  return FinalTileError(plan, job, cause);
}

void reportTileFailure(const FinalCutJob& job, const Error& error) {
  ReportFinalTileFailure(job, error);
}

}  // namespace

Result<std::optional<uint64_t>> PutFinalTile(const StageContext& ctx, const FinalCutJob& job,
                                             imaging::Raster& canvas, TileReuse* reuse) {
  if (ctx.tiles == nullptr) return Fail("没有切片的去处");
  auto encoded = EncodeTile(TileEncoding::Of(ctx.settings), canvas.view(), reuse);
  if (!encoded) return Fail(encoded.error());
  if (!encoded->has_value()) return std::nullopt;
  const EncodedTile& tile = **encoded;
  const TileAddress at{job.levelInfo.Level, job.tileX, job.tileY};
  if (auto stored = ctx.tiles->Put(at, tile.Bytes, tile.Kind); !stored) return Fail(stored.error());
  // The size goes into the journal's digest of the level.
  return static_cast<uint64_t>(tile.Bytes.size());
}

Error FinalTileError(const CutPlan& plan, const FinalCutJob& job, const Error& cause) {
  return Error::Wrap("切片 " + Str(job.levelInfo.Level) + "/" + Str(job.tileX) + "_" +
                         Str(job.tileY) + "." + plan.TileExt + " 失败: ",
                     cause);
}

void ReportFinalTileFailure(const FinalCutJob& job, const Error& error) {
  util::ConsoleLine("Error in processing tile (" + Str(job.tileX) + ", " + Str(job.tileY) +
                    "): " + error.message());
}

namespace {

// The tile indexes [lo, hi) of a run of `count` tiles starting at tile
// `first` that lie inside a world of `world` tiles; no overflow for any first.
std::pair<int64_t, int64_t> inWorldRange(int64_t first, int64_t count, int64_t world) {
  if (count <= 0 || first >= world || first <= -count) return {0, 0};
  const int64_t lo = first < 0 ? -first : 0;
  const int64_t hi = std::min(count, world - first);
  return {lo, std::max(lo, hi)};
}

// ---------------------------------------------------------------------------
// The strip walk of one level.

class LevelCutter {
 public:
  LevelCutter(const StageContext& ctx, const PreTilesInfo& level, const FinalTileLayout& layout,
              std::function<void()> tileDone, TileReuse* reuse)
      : tileDone_(std::move(tileDone)),
        reuse_(reuse),
        journal_(ctx.journal),
        id_(ctx.settings.Id),
        plan_(ctx.plan),
        ctx_(ctx),
        level_(level),
        layout_(layout),
        T_(layout.TileSize),
        P_(ctx.plan.PreTileSize) {}

  // Cuts the tiles of rows [iLo, iHi) and columns [jLo, jHi); returns the
  // files written (with the strips' kept ones) and their digest, or the
  // error of the first failed tile in row then column order (every tile is
  // still tried, and each failure printed).
  Result<CutJournal::LevelMark> Run(int64_t iLo, int64_t iHi, int64_t jLo, int64_t jHi) {
    Walk(iLo, iHi, jLo, jHi);
    if (failure_) return Fail(failure_->second);
    if (ctx_.StopRequested()) return Fail(CutStopped());
    return CutJournal::LevelMark{written_.load(), digest_.load()};
  }

 private:
  void Walk(int64_t iLo, int64_t iHi, int64_t jLo, int64_t jHi) {
    if (level_.MaxRow <= 0 || level_.MaxCol <= 0) return;  // nothing to draw from

    util::WorkerPool pool(FinalCuttingThreads());
    std::vector<std::function<void()>> decodes;
    std::vector<std::function<void()>> cuts;
    auto runBatch = [&] {
      // Decodes first: they take longest and the next band waits for them.
      std::vector<std::function<void()>> all;
      all.reserve(decodes.size() + cuts.size());
      for (auto& d : decodes) all.push_back(std::move(d));
      for (auto& c : cuts) all.push_back(std::move(c));
      decodes.clear();
      cuts.clear();
      for (auto& task : all) pool.Submit(std::move(task));
      pool.Wait();
    };

    int64_t j = jLo;
    while (j < jHi && !ctx_.StopRequested()) {
      // The strip: tile columns whose first pre-tile column falls in the
      // same group of kFinalStripColumns pre-tile columns.
      const int64_t strip = colStart(j) / kFinalStripColumns;
      const int64_t stripJLo = j;
      int64_t c0 = colStart(j), c1 = colEnd(j);
      while (j < jHi && colStart(j) / kFinalStripColumns == strip) {
        c1 = std::max(c1, colEnd(j));
        ++j;
      }
      const int64_t stripJHi = j;

      // The tile rows of the strip a stopped cut finished keep their tiles.
      const int64_t level = level_.Level;
      int64_t firstRow = iLo;
      int64_t keptTiles = 0;
      uint64_t keptDigest = 0;
      if (journal_ != nullptr) {
        if (auto mark = journal_->StripCut(level, strip); mark && mark->Rows > iLo) {
          firstRow = std::min(mark->Rows, iHi);
          keptTiles = mark->Tiles;
          keptDigest = mark->Digest;
          written_.fetch_add(keptTiles);
          digest_.fetch_add(keptDigest);
          reused_ += keptTiles;
          for (int64_t n = (stripJHi - stripJLo) * (firstRow - iLo); n > 0 && tileDone_; --n)
            tileDone_();
        }
      }
      if (firstRow >= iHi) continue;
      const int64_t writtenBefore = written_.load();
      const uint64_t digestBefore = digest_.load();
      // Records that the strip's rows above `row` are all written.
      auto markRows = [&](int64_t row) {
        if (journal_ == nullptr || ctx_.StopRequested() || HasFailure()) return;
        (void)journal_->MarkStripCut(
            level, strip,
            {row, keptTiles + written_.load() - writtenBefore, keptDigest + (digest_.load() - digestBefore)});
      };

      int64_t decodedTo = -1;  // last pre-tile row of this strip in the window
      for (int64_t i = firstRow; i < iHi && !ctx_.StopRequested(); ++i) {
        const int64_t rs = rowStart(i), re = rowEnd(i);
        if (re > decodedTo) {
          for (int64_t r = std::max(decodedTo + 1, rs); r <= re; ++r) {
            auto row = std::make_unique<WindowRow>();
            row->c0 = c0;
            row->tiles.resize(static_cast<size_t>(c1 - c0 + 1));
            for (int64_t c = c0; c <= c1; ++c) {
              PreTile* slot = &row->tiles[static_cast<size_t>(c - c0)];
              std::string path = preTilePath(plan_, level_.PreImageLevel, r, c);
              decodes.push_back([slot, path = std::move(path)] { decodeInto(slot, path); });
            }
            window_[{strip, r}] = std::move(row);
          }
          runBatch();
          markRows(i);  // the rows queued before this one are cut now
          decodedTo = re;
          // Rows of earlier strips and rows above this band are done with.
          std::erase_if(window_, [&](const auto& entry) {
            return entry.first.first != strip || entry.first.second < rs;
          });
        }
        for (int64_t jj = stripJLo; jj < stripJHi; ++jj) cuts.push_back(tileTask(strip, i, jj));
      }
      // The strip's last tiles, then its record.
      runBatch();
      markRows(iHi);
    }
    runBatch();
    window_.clear();
    if (reused_ > 0) {
      log::Info(id_, "复用上次的切片：第 " + Str(level_.Level) + " 级，" + Str(reused_) + " 张");
    }
  }

  bool HasFailure() {
    std::lock_guard lock(failureMu_);
    return failure_.has_value();
  }

  struct WindowRow {
    int64_t c0 = 0;
    std::vector<PreTile> tiles;
  };
  struct Source {
    int64_t r = 0;
    int64_t c = 0;
    const PreTile* tile = nullptr;
  };

  int64_t startX(int64_t j) const { return j * T_ - layout_.OffsetX; }
  int64_t startY(int64_t i) const { return i * T_ - layout_.OffsetY; }
  static int64_t clampTo(int64_t v, int64_t n) { return std::clamp<int64_t>(v, 0, n - 1); }
  int64_t colStart(int64_t j) const { return clampTo(floorDiv(startX(j), P_), level_.MaxCol); }
  int64_t colEnd(int64_t j) const { return clampTo(floorDiv(startX(j) + T_ - 1, P_), level_.MaxCol); }
  int64_t rowStart(int64_t i) const { return clampTo(floorDiv(startY(i), P_), level_.MaxRow); }
  int64_t rowEnd(int64_t i) const { return clampTo(floorDiv(startY(i) + T_ - 1, P_), level_.MaxRow); }

  static void decodeInto(PreTile* slot, const std::string& path) {
    try {
      *slot = loadPreTile(path);
    } catch (const std::bad_alloc&) {
      slot->state = PreTile::State::kFailed;
      slot->error = Error("解码预切图片 " + path + " 失败: out of memory");
    }
  }

  // The task of tile (row i, column j); its pre-tiles are looked up now, on
  // the walking thread, so the workers never touch the window's table.
  std::function<void()> tileTask(int64_t strip, int64_t i, int64_t j) {
    FinalCutJob job = layout_.Job(level_, i, j);
    std::vector<Source> sources;
    for (int64_t r = rowStart(i); r <= rowEnd(i); ++r) {
      const WindowRow& row = *window_.at({strip, r});
      for (int64_t c = colStart(j); c <= colEnd(j); ++c) {
        sources.push_back({r, c, &row.tiles[static_cast<size_t>(c - row.c0)]});
      }
    }
    return [this, i, j, job = std::move(job), sources = std::move(sources)] {
      Result<std::optional<uint64_t>> st;
      try {
        st = cut(job, sources);
      } catch (const std::bad_alloc&) {
        st = Fail("out of memory");
      }
      if (!st) {
        reportTileFailure(job, st.error());
        keepFailure({i, j}, tileError(plan_, job, st.error()));
      } else if (st->has_value()) {
        written_.fetch_add(1, std::memory_order_relaxed);
        digest_.fetch_add(TileDigest(job.tileX, job.tileY, **st), std::memory_order_relaxed);
      }
      if (tileDone_) tileDone_();
    };
  }

  Error missingPreTile(int64_t r, int64_t c) const {
    const std::string path = preTilePath(plan_, level_.PreImageLevel, r, c);
    return Error("预切图片 " + path + " 不存在");
  }

  void keepFailure(std::pair<int64_t, int64_t> at, Error error) {
    std::lock_guard lock(failureMu_);
    if (!failure_ || at < failure_->first) failure_.emplace(at, std::move(error));
  }

  Result<std::optional<uint64_t>> cut(const FinalCutJob& job, const std::vector<Source>& sources) const {
    auto canvas = imaging::Raster::Create(static_cast<int>(T_), static_cast<int>(T_));
    if (!canvas) return Fail(canvas.error());
    for (const Source& s : sources) {
      // Every pre-tile of the level's grid was written: one that is gone
      // would leave a transparent hole in a tile that looks finished.
      if (s.tile->state == PreTile::State::kMissing) return Fail(missingPreTile(s.r, s.c));
      if (s.tile->state == PreTile::State::kFailed) return Fail(s.tile->error);
      drawPreTile(canvas->view(), T_, P_, job.startX, job.startY, s.r, s.c, s.tile->pixels);
    }
    return writeTile(ctx_, job, *canvas, reuse_);
  }

  std::function<void()> tileDone_;
  TileReuse* reuse_;
  CutJournal* journal_;
  const int64_t id_;
  int64_t reused_ = 0;
  const CutPlan& plan_;
  const StageContext& ctx_;
  const PreTilesInfo& level_;
  const FinalTileLayout& layout_;
  const int64_t T_;
  const int64_t P_;
  std::atomic<int64_t> written_{0};
  std::atomic<uint64_t> digest_{0};
  std::mutex failureMu_;
  std::optional<std::pair<std::pair<int64_t, int64_t>, Error>> failure_;
  // Decoded pre-tile rows by (strip, pre-tile row).
  std::map<std::pair<int64_t, int64_t>, std::unique_ptr<WindowRow>> window_;
};

}  // namespace

// ---------------------------------------------------------------------------

FinalCutJob FinalTileLayout::Job(const PreTilesInfo& levelInfo, int64_t row, int64_t col) const {
  return FinalCutJob{.levelInfo = levelInfo,
                     .tileX = FirstTileX + col,
                     .tileY = FirstTileY + row,
                     .startX = col * TileSize - OffsetX,
                     .startY = row * TileSize - OffsetY};
}

bool FinalTileLayout::InWorld(int64_t row, int64_t col) const {
  auto [rLo, rHi] = inWorldRange(FirstTileY, Rows, WorldTiles);
  auto [cLo, cHi] = inWorldRange(FirstTileX, Columns, WorldTiles);
  return row >= rLo && row < rHi && col >= cLo && col < cHi;
}

Result<FinalTileLayout> LayoutFinalTiles(const StageContext& ctx, const PreparedLevel& level) {
  const PreTilesInfo& levelInfo = level.Info;
  const int64_t T = level.TileSize;
  const int64_t P = ctx.plan.PreTileSize;
  if (T <= 0 || T > 65536 || P <= 0) {
    return Fail("切片尺寸无效: TileSize " + Str(T) + ", PreCutSize " + Str(P));
  }
  const int64_t z = levelInfo.Level;
  const TilePoint point = LngLatToTilePoint(z, ctx.settings.StartLng, ctx.settings.StartLat);
  const IntPoint tile = GetTileNumber(point);
  IntPoint pixel = GetTilePixel(T, point);
  // A negative tile point (corner north of the projection's edge) keeps the
  // sign in its fraction; measure from the top edge of its tile instead.
  if (pixel.X < 0) pixel.X += T;
  if (pixel.Y < 0) pixel.Y += T;
  FinalTileLayout layout;
  layout.TileSize = T;
  layout.FirstTileX = tile.X;
  layout.FirstTileY = tile.Y;
  layout.OffsetX = pixel.X;
  layout.OffsetY = pixel.Y;
  layout.Columns = (pixel.X + levelInfo.MaxCol * P + T - 1) / T;
  layout.Rows = (pixel.Y + levelInfo.MaxRow * P + T - 1) / T;
  layout.WorldTiles = z < 0 ? 0 : (z >= 62 ? INT64_MAX : int64_t{1} << z);
  return layout;
}

Result<PreparedLevel> PrepareFinalLevel(const StageContext& ctx, int64_t z) {
  const WrittenLevel how = WrittenLevelAt(ctx.settings, z);
  const LevelTable& table = ctx.plan.Levels;
  const auto source = table.find(how.PreTileLevel);
  if (source == table.end())
    return Fail("获取级别 " + Str(how.PreTileLevel) + " 的信息失败: key对应的值不存在");
  PreparedLevel out;
  out.Info = source->second;
  out.Info.Level = z;
  out.Info.PreImageLevel = how.PreTileLevel;
  // A level cut from its own pre-tiles has the plan's tile side.
  out.TileSize = how.PreTileLevel == z ? ctx.plan.TileSize : how.TileSize;
  return out;
}

namespace {

// The tiles of a level whose column lies at or beyond 2^z, east of the 180
// degree meridian (a mosaic crossing it is cut up to it), in every row.
int64_t TilesEastOfAntimeridian(const FinalTileLayout& layout) {
  if (layout.Rows <= 0 || layout.Columns <= 0 || layout.FirstTileX >= layout.WorldTiles)
    return std::max<int64_t>(layout.Rows, 0) * std::max<int64_t>(layout.Columns, 0);
  const int64_t inside = layout.WorldTiles - layout.FirstTileX;
  return layout.Columns > inside ? (layout.Columns - inside) * layout.Rows : 0;
}

// The tiles of a prepared level that lie on the world grid: the units of
// final cutting.
int64_t TilesToCut(const StageContext& ctx, const PreparedLevel& level) {
  auto layout = LayoutFinalTiles(ctx, level);
  if (!layout) return 0;
  auto [iLo, iHi] = inWorldRange(layout->FirstTileY, layout->Rows, layout->WorldTiles);
  auto [jLo, jHi] = inWorldRange(layout->FirstTileX, layout->Columns, layout->WorldTiles);
  return (iHi - iLo) * (jHi - jLo);
}

Result<CutJournal::LevelMark> CutLevelCounting(const StageContext& ctx, const PreparedLevel& level,
                                               std::function<void()> tileDone,
                                               TileReuse* reuse = nullptr) {
  const PreTilesInfo& levelInfo = level.Info;
  log::Info(ctx.settings.Id, "生成最终切片 " + Str(levelInfo.PreImageLevel) + " => " +
                                 Str(levelInfo.Level) + " (" + Str(level.TileSize) + "px)");
  auto layout = LayoutFinalTiles(ctx, level);
  if (!layout) return Fail(layout.error());

  auto [iLo, iHi] = inWorldRange(layout->FirstTileY, layout->Rows, layout->WorldTiles);
  auto [jLo, jHi] = inWorldRange(layout->FirstTileX, layout->Columns, layout->WorldTiles);
  const int64_t total = std::max<int64_t>(layout->Rows, 0) * std::max<int64_t>(layout->Columns, 0);
  // Tiles east of 180 degrees are told once for the whole cut (CutFinalTiles).
  const int64_t skipped = total - (iHi - iLo) * (jHi - jLo) - TilesEastOfAntimeridian(*layout);
  if (skipped > 0) {
    log::Info(ctx.settings.Id, "级别 " + Str(levelInfo.Level) + " 有 " + Str(skipped) +
                                   " 个切片超出瓦片网格范围，已跳过");
  }
  if (iLo >= iHi || jLo >= jHi) return CutJournal::LevelMark{};

  try {
    return LevelCutter(ctx, levelInfo, *layout, std::move(tileDone), reuse).Run(iLo, iHi, jLo, jHi);
  } catch (const std::bad_alloc&) {
    return Fail("切片内存不足");
  }
}

}  // namespace

Result<int64_t> CutFinalTiles(const StageContext& ctx) {
  // Every level prepared first: the tiles of all levels are the stage's
  // units.
  std::vector<PreparedLevel> levels;
  int64_t total = 0;
  int64_t east = 0;
  for (const WrittenLevel& written : ctx.plan.Written) {
    auto prepared = PrepareFinalLevel(ctx, written.Level);
    if (!prepared) return Fail(prepared.error());
    total += TilesToCut(ctx, *prepared);
    if (auto layout = LayoutFinalTiles(ctx, *prepared)) east += TilesEastOfAntimeridian(*layout);
    levels.push_back(std::move(*prepared));
  }
  if (east > 0) {
    log::Info(ctx.settings.Id, "共有 " + Str(east) + " 个切片位于180°经线以东，已跳过");
  }
  std::atomic<int64_t> done{0};
  ctx.Report(0, total);
  // Tiles repeat across levels too (the sea of every level).
  TileReuse reuse;

  int64_t written = 0;
  for (const PreparedLevel& level : levels) {
    if (ctx.StopRequested()) return Fail(CutStopped());
    const int64_t z = level.Info.Level;
    // A level row sampling cut from the decoded rows is done.
    if (const auto& sampled = ctx.plan.CutWhileSampling; sampled && sampled->Level == z) {
      log::Info(ctx.settings.Id, "第 " + Str(z) + " 级的切片已随横向采样生成：" +
                                     Str(sampled->Tiles) + " 张");
      written += sampled->Tiles;
      const int64_t units = TilesToCut(ctx, level);
      ctx.Report(done.fetch_add(units) + units, total);
      continue;
    }
    // A level a stopped cut finished keeps its tiles (checked before the
    // cut went on: logic/resume_check.h).
    if (auto kept = ctx.journal != nullptr ? ctx.journal->LevelCut(z) : std::nullopt) {
      log::Info(ctx.settings.Id, "复用上次的切片：第 " + Str(z) + " 级，" + Str(kept->Tiles) + " 张");
      written += kept->Tiles;
      const int64_t units = TilesToCut(ctx, level);
      ctx.Report(done.fetch_add(units) + units, total);
      continue;
    }
    auto cut = CutLevelCounting(
        ctx, level, [&] { ctx.Report(done.fetch_add(1) + 1, total); }, &reuse);
    if (!cut) return Fail(cut.error());
    written += cut->Tiles;
    if (ctx.journal != nullptr) (void)ctx.journal->MarkLevelCut(z, *cut);
  }
  return written;
}

Result<int64_t> CutLevel(const StageContext& ctx, const PreparedLevel& level) {
  auto cut = CutLevelCounting(ctx, level, {});
  if (!cut) return Fail(cut.error());
  return cut->Tiles;
}

Result<LevelTileRange> TileRangeOf(const StageContext& ctx, const PreparedLevel& level) {
  auto layout = LayoutFinalTiles(ctx, level);
  if (!layout) return Fail(layout.error());
  LevelTileRange range{.Layout = *layout};
  std::tie(range.RowLo, range.RowHi) = inWorldRange(layout->FirstTileY, layout->Rows, layout->WorldTiles);
  std::tie(range.ColLo, range.ColHi) = inWorldRange(layout->FirstTileX, layout->Columns, layout->WorldTiles);
  return range;
}

int64_t LevelTileRange::StripOf(const PreTilesInfo& level, int64_t preTileSize, int64_t col) const {
  const int64_t startX = col * Layout.TileSize - Layout.OffsetX;
  const int64_t c = std::clamp<int64_t>(floorDiv(startX, preTileSize), 0, level.MaxCol - 1);
  return c / kFinalStripColumns;
}

Status CutOneTile(const StageContext& ctx, const PreparedLevel& level, int64_t tileX,
                  int64_t tileY, int64_t startX, int64_t startY) {
  const int64_t T = level.TileSize;
  const int64_t P = ctx.plan.PreTileSize;
  if (T <= 0 || T > 65536 || P <= 0) {
    return Fail("切片尺寸无效: TileSize " + Str(T) + ", PreCutSize " + Str(P));
  }
  auto canvas = imaging::Raster::Create(static_cast<int>(T), static_cast<int>(T));
  if (!canvas) return Fail(canvas.error());
  // Truncating divisions, as the tile's pre-tile range has always been
  // taken; pre-tiles off the grid are simply absent, one on it must be
  // there.
  for (int64_t r = startY / P; r <= (startY + T - 1) / P; ++r) {
    for (int64_t c = startX / P; c <= (startX + T - 1) / P; ++c) {
      const std::string path = preTilePath(ctx.plan, level.Info.PreImageLevel, r, c);
      PreTile pre = loadPreTile(path);
      const bool onGrid = r >= 0 && c >= 0 && r < level.Info.MaxRow && c < level.Info.MaxCol;
      if (pre.state == PreTile::State::kMissing && onGrid) return Fail("预切图片 " + path + " 不存在");
      if (pre.state == PreTile::State::kMissing) continue;
      if (pre.state == PreTile::State::kFailed) return Fail(pre.error);
      drawPreTile(canvas->view(), T, P, startX, startY, r, c, pre.pixels);
    }
  }
  FinalCutJob job{.levelInfo = level.Info,
                  .tileX = tileX,
                  .tileY = tileY,
                  .startX = startX,
                  .startY = startY};
  if (auto written = writeTile(ctx, job, *canvas); !written) return Fail(written.error());
  return Ok();
}

}  // namespace velto::logic
