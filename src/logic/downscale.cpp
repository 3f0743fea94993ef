#include "logic/downscale.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "log/log.h"
#include "logic/cut_journal.h"
#include "logic/pretile_file.h"
#include "logic/thread_budget.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/worker_pool.h"

namespace velto::logic {
namespace {

std::string Str(int64_t v) { return std::to_string(v); }

// Pre-tile (row, col) of `level`, read back from the cache. Every pre-tile
// of a level's grid was written: a gone one would leave a transparent hole
// in every level below.
Result<imaging::Raster> ReadFromCache(const std::string& cache, int64_t level, int64_t row,
                                      int64_t col) {
  const std::string path = util::paths::PreTilePath(cache, level, row, col);
  util::ScopedFd in(util::sys::OpenFd(path, util::sys::kRead));
  if (in.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return Fail("预切图片 " + path + " 不存在");
    return FailWrap("打开图片 " + path + " 失败: ",
                    Error("open " + path + ": " + util::ErrnoText(err)));
  }
  // A read failure is the decoder's: it is what reads the file.
  auto decoded = ReadPreTile(in, path);
  if (!decoded) return FailWrap("解码图片 " + path + " 失败: ", decoded.error());
  return decoded;
}

// One pass of the builder: levels above.Level - 1 down to `lowest` from
// level above.Level in the cache, read row by row, left to right, on a
// few workers. Each level is logged and recorded as it is done; the next
// one is announced then, so the log reads as if the levels were made one
// after the other.
Status BuildFromCache(const StageContext& ctx, const models::PreTilesInfo& above, int64_t lowest,
                      std::atomic<int64_t>& done, int64_t total) {
  const int64_t id = ctx.settings.Id;
  log::Info(id, "开始向下采样，目标级别：" + Str(above.Level));
  if (auto made = util::MakeDirs(util::paths::PreTileLevelDir(ctx.plan.CacheDir, above.Level - 1));
      !made)
    return made;

  PyramidBuilder builder(
      PyramidShape{.CacheDir = ctx.plan.CacheDir,
                   .PreTileSize = static_cast<int>(ctx.plan.PreTileSize),
                   .Source = above,
                   .Lowest = lowest},
      PyramidBuilder::Events{
          .PreTileWritten = [&] { ctx.Report(done.fetch_add(1) + 1, total); },
          .LevelDone =
              [&](const models::PreTilesInfo& level) {
                if (ctx.journal != nullptr) (void)ctx.journal->MarkLevelBuilt(level.Level);
                log::Info(id, Str(level.Level + 1) + "级的采样已完成");
                if (level.Level > lowest) log::Info(id, "开始向下采样，目标级别：" + Str(level.Level));
              }},
      /*ownWorker=*/false);

  // A worker per core and as many again, to read while others resample;
  // no new pre-tile is taken once one has failed or the cut is stopped.
  util::FirstError failure;
  const int64_t count = above.MaxRow * above.MaxCol;
  const int64_t workers = static_cast<int64_t>(DownscaleThreads());
  util::ParallelFor(static_cast<size_t>(count), static_cast<size_t>(std::min(workers, count)),
                    [&](size_t k) {
                      if (failure.IsSet() || ctx.StopRequested()) return;
                      const int64_t row = static_cast<int64_t>(k) / above.MaxCol + 1;
                      const int64_t col = static_cast<int64_t>(k) % above.MaxCol + 1;
                      auto read = ReadFromCache(ctx.plan.CacheDir, above.Level, row, col);
                      const Status added =
                          read ? builder.Add(row, col, std::as_const(*read).view())
                               : Status(Fail(read.error()));
                      if (!added) {
                        failure.Offer(Error::Wrap("合并和缩放图像 (" + Str((col + 1) / 2) + "," +
                                                      Str((row + 1) / 2) + ") 失败: ",
                                                  added.error()));
                      }
                    });
  if (auto error = failure.Take()) return Fail(std::move(*error));
  if (ctx.StopRequested()) return Fail(CutStopped());
  return builder.Finish();
}

}  // namespace

Result<LevelTable> DownscalePreTiles(const StageContext& ctx) {
  const int64_t id = ctx.settings.Id;
  const int64_t size = ctx.plan.PreTileSize;
  LevelTable table = ctx.plan.Levels;

  // The pre-tiles to make, over every level below the top.
  int64_t total = 0;
  if (auto top = table.find(ctx.settings.OriginalLevel); top != table.end()) {
    int64_t rows = top->second.MaxRow, cols = top->second.MaxCol;
    for (int64_t level = ctx.settings.OriginalLevel; level > ctx.plan.MinLevel; --level) {
      rows = (rows + 1) / 2;
      cols = (cols + 1) / 2;
      total += rows * cols;
    }
  }
  std::atomic<int64_t> done{0};
  ctx.Report(0, total);

  // Whether level `target` is made already: by row sampling, as the rows
  // streamed past, or by a stopped cut, as the journal says.
  auto streamed = [&](int64_t target) { return ctx.plan.Levels.contains(target); };
  auto reused = [&](int64_t target) {
    return ctx.journal != nullptr && ctx.journal->LevelBuilt(target);
  };

  bool wholePyramidStreamed = true;
  for (int64_t level = ctx.settings.OriginalLevel - 1; level >= ctx.plan.MinLevel; --level)
    wholePyramidStreamed = wholePyramidStreamed && streamed(level);

  // Level `to` into the table, its grid halved from the level above.
  auto halve = [&table](int64_t to) {
    const models::PreTilesInfo& above = table.at(to + 1);
    table[to] = models::PreTilesInfo{
        .Level = to, .MaxRow = (above.MaxRow + 1) / 2, .MaxCol = (above.MaxCol + 1) / 2};
    return table[to].MaxRow * table[to].MaxCol;
  };

  for (int64_t level = ctx.settings.OriginalLevel; level > ctx.plan.MinLevel;) {
    if (!table.contains(level)) {
      log::Info(id, "开始向下采样，目标级别：" + Str(level));
      return Fail("获取级别 " + Str(level) + " 的信息失败: key对应的值不存在");
    }
    const int64_t target = level - 1;
    const int64_t count = halve(target);

    if (streamed(target)) {
      // When row sampling made the whole pyramid, each level is only said
      // to be done; otherwise a level it made is told as one made here.
      if (!wholePyramidStreamed) log::Info(id, "开始向下采样，目标级别：" + Str(level));
      log::Info(id, Str(level) + "级的采样已完成");
      ctx.Report(done.fetch_add(count) + count, total);
      --level;
      continue;
    }
    if (reused(target)) {
      log::Info(id, "复用上次的预切片：第 " + Str(target) + " 级，" + Str(count) + " 张");
      ctx.Report(done.fetch_add(count) + count, total);
      --level;
      continue;
    }
    // The levels still to be made from here down, in one pass.
    int64_t lowest = target;
    while (lowest - 1 >= ctx.plan.MinLevel && !streamed(lowest - 1) && !reused(lowest - 1)) {
      halve(lowest - 1);
      --lowest;
    }
    if (size < 2 || size > 1 << 20) return Fail("invalid pre-tile size " + Str(size));
    if (auto built = BuildFromCache(ctx, table.at(level), lowest, done, total); !built)
      return Fail(built.error());
    level = lowest;
  }
  log::Info(id, "全部向下采样完成");
  return table;
}

}  // namespace velto::logic
