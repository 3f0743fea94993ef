#include "logic/downscale.h"


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "imaging/resample.h"
#include "log/log.h"
#include "logic/cut_journal.h"
#include "logic/pretile_file.h"
#include "logic/thread_budget.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/worker_pool.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

// An open pre-tile; `fd` is -1 when the file does not exist.
Result<util::ScopedFd> OpenIfExists(const std::string& path) {
  util::ScopedFd in(util::sys::OpenFd(path, util::sys::kRead));
  if (in.get() < 0 && errno != ENOENT) return Fail("open " + path + ": " + util::ErrnoText(errno));
  return in;
}

// The halved pre-tile row sampling kept beside a top-level pre-tile, or
// nullopt when there is none that reads back whole at the expected size
// (the pre-tile itself is then halved as usual).
std::optional<imaging::Raster> ReadHalf(const std::string& path, int half) {
  util::ScopedFd in(util::sys::OpenFd(path, util::sys::kRead));
  if (in.get() < 0) return std::nullopt;
  auto read = ReadPreTile(in, path);
  if (!read || read->width() != half || read->height() != half) return std::nullopt;
  return std::move(*read);
}

// The halves row sampling kept have been placed once the level below is
// built: removed at once, most of them before they ever reach the disk.
void DropHalves(const std::string& cacheDir, int64_t level) {
  std::error_code ec;
  for (fs::directory_iterator it(util::Utf8Path(util::paths::PreTileLevelDir(cacheDir, level)), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = util::PathUtf8(it->path().filename());
    if (name.ends_with(".half.vpt")) {
      std::error_code removeEc;
      fs::remove(it->path(), removeEc);
    }
  }
}

}  // namespace

Result<imaging::Raster> ResizeImage(imaging::ConstRasterView image, int width, int height) {
  // Decoded rasters are already non-premultiplied RGBA, the resampler's
  // input form.
  auto resized = imaging::ResampleLanczos3(image, width, height);
  if (!resized) return resized;
  // The result is kept as an 8-bit premultiplied image would hold it.
  imaging::PremultipliedRoundTrip(resized->view());
  return resized;
}

Status MergeAndScaleTile(const StageContext& ctx, int64_t from, int64_t to, int64_t col,
                         int64_t row, const models::PreTilesInfo& fromGrid) {
  const std::string& cache = ctx.plan.CacheDir;
  const int64_t size = ctx.plan.PreTileSize;
  if (size <= 0 || size > 1 << 20) {
    return Fail("invalid pre-tile size " + std::to_string(size));
  }
  const int p = static_cast<int>(size);
  const int half = p / 2;

  auto canvas = imaging::Raster::Create(p, p);
  if (!canvas) return Fail(canvas.error());

  // Quarters in the order (2R-1, 2C-1), (2R, 2C-1), (2R-1, 2C), (2R, 2C);
  // each is read, halved and placed before the next is read, so one merge
  // holds at most one decoded quarter. An absent quarter stays transparent.
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const int64_t r = 2 * row - 1 + j, c = 2 * col - 1 + i;
      if (r > fromGrid.MaxRow || c > fromGrid.MaxCol) continue;  // beyond the grid: transparent
      if (from == ctx.settings.OriginalLevel) {
        if (auto kept = ReadHalf(util::paths::PreTileHalfPath(cache, from, r, c), half)) {
          imaging::DrawSrc(canvas->view(), i * half, j * half, std::as_const(*kept).view());
          continue;
        }
      }
      const std::string path = util::paths::PreTilePath(cache, from, r, c);
      auto file = OpenIfExists(path);
      if (!file) return FailWrap("打开图片 " + path + " 失败: ", file.error());
      // Every pre-tile of the grid was written: a gone one would leave a
      // transparent hole in every level below.
      if (file->get() < 0) return Fail("预切图片 " + path + " 不存在");
      // A read failure is the decoder's: it is what reads the file.
      auto decoded = ReadPreTile(*file, path);
      if (!decoded) return FailWrap("解码图片 " + path + " 失败: ", decoded.error());
      auto small = ResizeImage(std::as_const(*decoded).view(), half, half);
      if (!small) return Fail(small.error());
      imaging::DrawSrc(canvas->view(), i * half, j * half, std::as_const(*small).view());
    }
  }

  const std::string target = util::paths::PreTilePath(cache, to, row, col);
  return WritePreTile(target, std::as_const(*canvas).view());
}

Result<LevelTable> DownscalePreTiles(const StageContext& ctx) {
  const int64_t id = ctx.settings.Id;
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

  for (int64_t level = ctx.settings.OriginalLevel; level > ctx.plan.MinLevel; --level) {
    auto above = table.find(level);
    if (above == table.end()) {
      log::Info(id, "开始向下采样，目标级别：" + std::to_string(level));
      return Fail("获取级别 " + std::to_string(level) + " 的信息失败: key对应的值不存在");
    }
    const int64_t target = level - 1;
    models::PreTilesInfo info;
    info.Level = target;
    info.MaxRow = (above->second.MaxRow + 1) / 2;
    info.MaxCol = (above->second.MaxCol + 1) / 2;
    table[target] = info;
    const int64_t count = info.MaxRow * info.MaxCol;

    // A level row sampling built as the rows streamed past is complete.
    if (ctx.plan.Levels.contains(target)) {
      log::Info(id, std::to_string(level) + "级的采样已完成");
      ctx.Report(done.fetch_add(count) + count, total);
      continue;
    }
    // A level a stopped cut finished is reused as it is.
    if (ctx.journal != nullptr && ctx.journal->LevelBuilt(target)) {
      log::Info(id, "复用上次的预切片：第 " + std::to_string(target) + " 级，" +
                        std::to_string(count) + " 张");
      ctx.Report(done.fetch_add(count) + count, total);
      continue;
    }
    log::Info(id, "开始向下采样，目标级别：" + std::to_string(level));

    if (auto made = util::MakeDirs(util::paths::PreTileLevelDir(ctx.plan.CacheDir, target)); !made)
      return Fail(made.error());

    // At most 4 x cores merges at once; the targets are handed out row by
    // row, left to right, and no new one is taken once a merge has failed
    // or the cut is stopped.
    util::FirstError failure;
    if (count > 0) {
      const int64_t limit = static_cast<int64_t>(DownscaleThreads());
      util::ParallelFor(static_cast<size_t>(count), static_cast<size_t>(std::min(limit, count)),
                        [&](size_t k) {
                          if (failure.IsSet() || ctx.StopRequested()) return;
                          const int64_t row = static_cast<int64_t>(k) / info.MaxCol + 1;
                          const int64_t col = static_cast<int64_t>(k) % info.MaxCol + 1;
                          auto merged = MergeAndScaleTile(ctx, level, target, col, row, above->second);
                          if (!merged) {
                            failure.Offer(Error::Wrap("合并和缩放图像 (" + std::to_string(col) +
                                                          "," + std::to_string(row) + ") 失败: ",
                                                      merged.error()));
                            return;
                          }
                          ctx.Report(done.fetch_add(1) + 1, total);
                        });
    }
    if (auto error = failure.Take()) return Fail(std::move(*error));
    if (ctx.StopRequested()) return Fail(CutStopped());
    if (ctx.journal != nullptr) (void)ctx.journal->MarkLevelBuilt(target);
    if (level == ctx.settings.OriginalLevel) DropHalves(ctx.plan.CacheDir, level);

    log::Info(id, std::to_string(level) + "级的采样已完成");
  }
  log::Info(id, "全部向下采样完成");
  return table;
}

}  // namespace velto::logic
