#include "logic/pyramid_builder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "imaging/resample.h"
#include "logic/pretile_file.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/worker_pool.h"

namespace velto::logic {

Result<imaging::Raster> ResizeImage(imaging::ConstRasterView image, int width, int height) {
  // Decoded rasters are already non-premultiplied RGBA, the resampler's
  // input form.
  auto resized = imaging::ResampleLanczos3(image, width, height);
  if (!resized) return resized;
  // The result is kept as an 8-bit premultiplied image would hold it.
  imaging::PremultipliedRoundTrip(resized->view());
  return resized;
}

namespace {

// The four quarters of a pre-tile below: quarter 2 * j + i is the half of
// the pre-tile above at (i, j) in its 2 x 2 block (i across, j down).
using Quarters = std::array<imaging::Raster, 4>;

// A pre-tile below whose quarters are arriving.
struct Pending {
  Quarters quarters;
  int arrived = 0;
};

// A level being made.
struct Level {
  models::PreTilesInfo grid;
  int64_t aboveRows = 0;  // the grid of the level above, whose halves it takes
  int64_t aboveCols = 0;
  std::unordered_map<int64_t, Pending> pending;  // by (row - 1) * MaxCol + col - 1
  int64_t written = 0;
  bool folderMade = false;
};

}  // namespace

class PyramidBuilder::Impl {
 public:
  Impl(PyramidShape shape, Events events, bool ownWorker)
      : shape_(std::move(shape)), events_(std::move(events)), half_(shape_.PreTileSize / 2) {
    int64_t rows = shape_.Source.MaxRow, cols = shape_.Source.MaxCol;
    for (int64_t level = shape_.Source.Level - 1; level >= shape_.Lowest; --level) {
      Level made;
      made.aboveRows = rows;
      made.aboveCols = cols;
      rows = (rows + 1) / 2;
      cols = (cols + 1) / 2;
      made.grid = models::PreTilesInfo{.Level = level, .MaxRow = rows, .MaxCol = cols};
      grids_.push_back(made.grid);
      levels_.push_back(std::move(made));
    }
    // The queue holds about one strip of the level below the source.
    if (ownWorker && !levels_.empty())
      worker_.emplace(1, static_cast<size_t>(std::max<int64_t>(levels_[0].grid.MaxCol, 1)));
  }

  const std::vector<models::PreTilesInfo>& Levels() const { return grids_; }

  Status Add(int64_t row, int64_t col, const imaging::ConstRasterView& preTile) {
    if (failed_.load(std::memory_order_acquire)) return FirstError();
    if (levels_.empty()) return Ok();
    auto half = ResizeImage(preTile, half_, half_);
    if (!half) return Failed(half.error());
    return Place(0, row, col, std::move(*half));
  }

  Status Finish() {
    if (worker_) worker_->Wait();
    if (failed_.load(std::memory_order_acquire)) return FirstError();
    return Ok();
  }

 private:
  // Puts the half of pre-tile (r, c) of the level above level k into its
  // quarter; the pre-tile below is made once its last quarter is in.
  Status Place(size_t k, int64_t r, int64_t c, imaging::Raster half) {
    Level& level = levels_[k];
    const int64_t row = (r + 1) / 2, col = (c + 1) / 2;
    const int quarter = static_cast<int>((r - 1) % 2 * 2 + (c - 1) % 2);
    const int expected = (2 * row <= level.aboveRows ? 2 : 1) * (2 * col <= level.aboveCols ? 2 : 1);
    auto full = std::make_shared<Quarters>();
    {
      std::lock_guard lock(mu_);
      const int64_t key = (row - 1) * level.grid.MaxCol + (col - 1);
      Pending& pending = level.pending[key];
      if (pending.quarters[quarter].empty()) ++pending.arrived;
      pending.quarters[quarter] = std::move(half);
      if (pending.arrived < expected) return Ok();
      *full = std::move(pending.quarters);
      level.pending.erase(key);
    }
    if (k == 0 && worker_) {
      worker_->Submit([this, row, col, full] {
        if (failed_.load(std::memory_order_acquire)) return;
        (void)Make(0, row, col, std::move(*full));
      });
      return Ok();
    }
    return Make(k, row, col, std::move(*full));
  }

  // Puts pre-tile (row, col) of level k together from its quarters, writes
  // it and hands its half to the level below.
  Status Make(size_t k, int64_t row, int64_t col, Quarters quarters) {
    Level& level = levels_[k];
    const int p = shape_.PreTileSize;
    auto canvas = imaging::Raster::Create(p, p);
    if (!canvas) return Failed(canvas.error());
    for (int q = 0; q < 4; ++q) {
      if (quarters[q].empty()) continue;  // beyond the grid above: transparent
      imaging::DrawSrc(canvas->view(), q % 2 * half_, q / 2 * half_,
                       std::as_const(quarters[q]).view());
      quarters[q] = imaging::Raster();
    }
    {
      std::lock_guard lock(folderMu_);
      if (!level.folderMade) {
        if (auto made = util::MakeDirs(util::paths::PreTileLevelDir(shape_.CacheDir, level.grid.Level));
            !made)
          return Failed(made.error());
        level.folderMade = true;
      }
    }
    const std::string path = util::paths::PreTilePath(shape_.CacheDir, level.grid.Level, row, col);
    if (auto written = WritePreTile(path, std::as_const(*canvas).view()); !written)
      return Failed(written.error());
    if (events_.PreTileWritten) events_.PreTileWritten();
    bool levelDone = false;
    {
      std::lock_guard lock(mu_);
      levelDone = ++level.written == level.grid.MaxRow * level.grid.MaxCol;
    }
    // Before the half goes on: the level below cannot be done before it.
    if (levelDone && events_.LevelDone) events_.LevelDone(level.grid);
    if (k + 1 == levels_.size()) return Ok();
    auto half = ResizeImage(std::as_const(*canvas).view(), half_, half_);
    if (!half) return Failed(half.error());
    canvas = imaging::Raster();
    return Place(k + 1, row, col, std::move(*half));
  }

  std::unexpected<Error> Failed(const Error& error) {
    std::lock_guard lock(errorMu_);
    if (!error_) error_ = error;
    failed_.store(true, std::memory_order_release);
    return Fail(*error_);
  }
  std::unexpected<Error> FirstError() {
    std::lock_guard lock(errorMu_);
    return Fail(*error_);
  }

  const PyramidShape shape_;
  const Events events_;
  const int half_;
  std::vector<models::PreTilesInfo> grids_;
  std::vector<Level> levels_;
  std::mutex mu_;        // the levels' pending quarters and counts
  std::mutex folderMu_;  // the levels' folders
  std::mutex errorMu_;
  std::optional<Error> error_;
  std::atomic<bool> failed_{false};
  // Declared last: its queue is finished and it is joined before the
  // levels go.
  std::optional<util::WorkerPool> worker_;
};

PyramidBuilder::PyramidBuilder(PyramidShape shape, Events events, bool ownWorker)
    : impl_(std::make_unique<Impl>(std::move(shape), std::move(events), ownWorker)) {}

PyramidBuilder::~PyramidBuilder() = default;

const std::vector<models::PreTilesInfo>& PyramidBuilder::Levels() const { return impl_->Levels(); }

Status PyramidBuilder::Add(int64_t row, int64_t col, const imaging::ConstRasterView& preTile) {
  return impl_->Add(row, col, preTile);
}

Status PyramidBuilder::Finish() { return impl_->Finish(); }

}  // namespace velto::logic
