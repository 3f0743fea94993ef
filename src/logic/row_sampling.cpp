#include "logic/row_sampling.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/raster.h"
#include "logic/band_tiles.h"
#include "logic/calculate.h"
#include "log/log.h"
#include "logic/cut_journal.h"
#include "logic/pretile_file.h"
#include "logic/thread_budget.h"
#include "logic/pyramid_builder.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/worker_pool.h"

namespace velto::logic {
namespace {

using ImageJob = ImagePlacement;

// The band buffers of one image: a few, reused, so that memory stays at a
// few bands of the image's width however tall it is, and the decoder waits
// for a buffer when the writer falls behind.
class BandRing {
 public:
  // One decoding, one queued, one written; or one alone when the thread
  // that decodes also writes. A writer that also cuts the top level's
  // tiles keeps the rows it still needs of a band and has more to do than
  // the decoder: one decoding and one written, as a queued band would only
  // add a band's memory.
  static constexpr size_t kOverlappedBands = 3;
  static constexpr size_t kOverlappedBandsCuttingTiles = 2;

  static Result<std::unique_ptr<BandRing>> Create(int width, int rows, size_t count) {
    auto ring = std::make_unique<BandRing>();
    ring->bands_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      auto made = imaging::Raster::Create(width, rows);
      if (!made) return Fail(made.error());
      ring->bands_[i] = std::move(*made);
      ring->free_.push_back(i);
    }
    return ring;
  }

  size_t Acquire() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    const size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  void Release(size_t slot) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(slot);
    }
    freed_.notify_one();
  }
  // The first `rows` rows of buffer `slot`.
  imaging::RasterView Band(size_t slot, int rows) {
    return bands_[slot].Sub(0, 0, bands_[slot].width(), rows);
  }

 private:
  std::vector<imaging::Raster> bands_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<size_t> free_;
};

// Writes the pre-tiles of one band of an image, left to right. Used by one
// thread at a time.
class BandWriter {
 public:
  // With `builder` each pre-tile written also goes to the pyramid builder,
  // which makes the levels below.
  // With `tiles` the band also goes to the cutter of the top level's
  // tiles, and the pre-tiles are not written: nothing would read them.
  BandWriter(const StageContext& ctx, const models::ImageInfo& image, int64_t startCol,
             int64_t startRow, int64_t numCols, int64_t level, int p, PyramidBuilder* builder,
             BandTileCutter* tiles)
      : ctx_(ctx), image_(image), startCol_(startCol), startRow_(startRow), numCols_(numCols),
        level_(level), p_(p), builder_(builder), tiles_(tiles) {}

  // Band r (1-based) of the image; geometry follows the image record, the
  // band holds what the file really has.
  Status Write(int64_t r, const imaging::ConstRasterView& band) {
    const int64_t size = p_;
    const int64_t y0 = (r - 1) * size;
    const int64_t y1 = std::min(image_.Height, r * size);
    for (int64_t c = 1; c <= numCols_; ++c) {
      const int64_t x0 = (c - 1) * size;
      const int64_t x1 = std::min(image_.Width, c * size);
      const imaging::ConstRasterView region =
          band.Sub(static_cast<int>(std::min<int64_t>(x0, band.width())), 0,
                   static_cast<int>(std::min<int64_t>(x1, band.width())),
                   static_cast<int>(std::min<int64_t>(y1 - y0, band.height())));
      const int64_t row = startRow_ + r - 1, col = startCol_ + c - 1;
      const std::string path = util::paths::PreTilePath(ctx_.plan.CacheDir, level_, row, col);

      imaging::ConstRasterView preTile = region;
      if (x1 - x0 < size || y1 - y0 < size || region.width() < p_ || region.height() < p_) {
        // The canvas for the partial pre-tiles along the mosaic's right
        // and bottom edges; made on first need and reused.
        if (canvas_.empty()) {
          auto made = imaging::Raster::Create(p_, p_);
          if (!made) return Fail(made.error());
          canvas_ = std::move(*made);
        } else {
          imaging::Clear(canvas_.view());
        }
        imaging::DrawSrc(canvas_.view(), 0, 0, region);
        // The canvas is an 8-bit premultiplied image: translucent colour
        // is stored the way it quantises there.
        imaging::PremultipliedRoundTrip(canvas_.Sub(0, 0, region.width(), region.height()));
        preTile = std::as_const(canvas_).view();
      }
      if (tiles_ == nullptr) {
        if (auto written = WritePreTile(path, preTile); !written) return written;
      }
      if (builder_ != nullptr) {
        if (auto added = builder_->Add(row, col, preTile); !added) return added;
      }
    }
    if (tiles_ != nullptr) {
      const int rows = static_cast<int>(std::min<int64_t>(y1 - y0, band.height()));
      if (auto cut = tiles_->Add(y0, band.Sub(0, 0, band.width(), rows)); !cut) return cut;
    }
    return Ok();
  }

 private:
  const StageContext& ctx_;
  const models::ImageInfo& image_;
  const int64_t startCol_, startRow_, numCols_, level_;
  const int p_;
  PyramidBuilder* const builder_;
  BandTileCutter* const tiles_;
  imaging::Raster canvas_;
};

// Samples one image; with `overlap` a worker writes each band's pre-tiles
// while this thread decodes the next band, otherwise this thread does both.
Status SampleImage(const StageContext& ctx, const models::ImageInfo& image, int64_t startCol,
                   int64_t startRow, int64_t numCols, int64_t numRows,
                   const std::function<void(int64_t)>& bandWritten, bool overlap,
                   PyramidBuilder* builder = nullptr, BandTileCutter* tiles = nullptr) {
  const int64_t size = ctx.plan.PreTileSize;
  if (size <= 0 || size > 1 << 20) {
    return Fail("invalid pre-tile size " + std::to_string(size));
  }
  const int p = static_cast<int>(size);

  // A mosaic has many images: every failure to read one names it.
  const std::string decodeFailed = "解码图片 " + image.Path + " 失败: ";
  auto decoder = imaging::BandDecoder::OpenFile(image.Path);
  if (!decoder) return FailWrap(decodeFailed, decoder.error());
  // The grid was laid out from the sizes validation measured: an image
  // replaced since would leave pre-tiles missing or cut off unnoticed.
  if (decoder->width() != image.Width || decoder->height() != image.Height) {
    return Fail("图片 " + image.Name + " 在切图过程中被修改：验证时尺寸为 " +
                std::to_string(image.Width) + "x" + std::to_string(image.Height) + "，现在为 " +
                std::to_string(decoder->width()) + "x" + std::to_string(decoder->height()));
  }
  // The size the header claims is checked against the file before a band
  // buffer of that width is allocated.
  if (auto checked = decoder->ReadRows(imaging::RasterView()); !checked)
    return FailWrap(decodeFailed, checked.error());

  const int64_t level = ctx.settings.OriginalLevel;
  if (auto made = util::MakeDirs(util::paths::PreTileLevelDir(ctx.plan.CacheDir, level)); !made)
    return made;

  auto made = BandRing::Create(decoder->width(), std::min(p, decoder->height()),
                               !overlap ? 1
                               : tiles != nullptr ? BandRing::kOverlappedBandsCuttingTiles
                                                  : BandRing::kOverlappedBands);
  if (!made) return FailWrap(decodeFailed, made.error());
  BandRing* const ring = made->get();
  util::FirstError failure;
  BandWriter writer{ctx, image, startCol, startRow, numCols, level, p, builder, tiles};
  Status decoded = Ok();
  {
    // This thread decodes band after band (the codecs are sequential); a
    // worker writes the previous band's pre-tiles meanwhile. Bands are
    // written in order, one at a time, so progress and the canvas need no
    // more care. The pool is joined before the ring goes.
    std::optional<util::WorkerPool> writers;
    if (overlap) writers.emplace(1);
    for (int64_t r = 1; r <= numRows; ++r) {
      if (failure.IsSet()) break;
      if (ctx.StopRequested()) {
        decoded = Fail(CutStopped());
        break;
      }
      const int bandRows = std::min(p, decoder->rows_left());
      const size_t slot = ring->Acquire();
      const imaging::RasterView band = ring->Band(slot, std::max(bandRows, 0));
      if (bandRows > 0) {
        if (auto read = decoder->ReadRows(band); !read) {
          ring->Release(slot);
          decoded = FailWrap(decodeFailed, read.error());
          break;
        }
      }
      auto write = [&, ring, r, slot, band] {
        if (!failure.IsSet()) {
          if (auto written = writer.Write(r, band); !written) {
            failure.Offer(written.error());
          } else if (bandWritten) {
            bandWritten(numCols);
          }
        }
        ring->Release(slot);
      };
      if (writers) {
        writers->Submit(std::move(write));
      } else {
        write();
      }
    }
    if (writers) writers->Wait();
    // The image is sampled once the levels below have its rows too.
    if (builder != nullptr) {
      if (auto built = builder->Finish(); !built) failure.Offer(built.error());
    }
  }
  if (!decoded) return decoded;
  if (auto error = failure.Take()) return Fail(std::move(*error));
  return Ok();
}

}  // namespace

Result<PreTileLayout> LayOutPreTiles(const SourceGrid& grid, int64_t size, int64_t topLevel) {
  if (size <= 0) return Fail("invalid pre-tile size " + std::to_string(size));
  PreTileLayout layout;
  int64_t startRow = 1;
  int64_t maxCol = 0;
  int64_t allWidth = 0;
  int64_t allHeight = 0;
  for (int64_t i = 1; i <= grid.MaxRow; ++i) {
    int64_t startCol = 1;
    int64_t rowHeight = 0;
    for (int64_t j = 1; j <= grid.MaxCol; ++j) {
      const std::string key = std::to_string(i) + "-" + std::to_string(j);
      auto found = grid.Images.find(key);
      if (found == grid.Images.end()) return Fail("未找到图片信息: " + key);
      const models::ImageInfo& image = found->second;
      const int64_t cols = (image.Width + size - 1) / size;
      const int64_t rows = (image.Height + size - 1) / size;
      layout.Images.push_back(ImagePlacement{key, image, startCol, startRow, cols, rows});
      if (j == 1) allHeight += image.Height;
      if (i == 1) allWidth += image.Width;
      rowHeight = std::max(rowHeight, rows);
      startCol += cols;
    }
    maxCol = std::max(maxCol, startCol - 1);
    startRow += rowHeight;
  }
  layout.Top.Level = topLevel;
  layout.Top.MaxRow = startRow - 1;
  layout.Top.MaxCol = maxCol;
  layout.Top.AllWidth = allWidth;
  layout.Top.AllHeight = allHeight;
  layout.MinLevel = CalculateMinLevel(allWidth, allHeight, topLevel);
  return layout;
}

Result<RowSamplingResult> PreprocessSourceImage(const StageContext& ctx) {
  const models::TaskConfig& settings = ctx.settings;
  const SourceGrid& grid = ctx.plan.Grid;
  const int64_t size = ctx.plan.PreTileSize;
  if (size <= 0) return Fail("invalid pre-tile size " + std::to_string(size));

  // Lay the grid out first: every image's first pre-tile row and column.
  auto layout = LayOutPreTiles(grid, size, settings.OriginalLevel);
  if (!layout) return Fail(layout.error());
  const std::vector<ImageJob>& jobs = layout->Images;
  const int64_t startRow = layout->Top.MaxRow + 1;
  const int64_t maxCol = layout->Top.MaxCol;
  const int64_t allWidth = layout->Top.AllWidth;
  const int64_t allHeight = layout->Top.AllHeight;

  // Images a stopped cut finished are reused as they are.
  int64_t total = 0;
  int64_t reused = 0;
  std::vector<const ImageJob*> todo;
  for (const ImageJob& job : jobs) {
    total += job.NumCols * job.NumRows;
    if (ctx.journal != nullptr && ctx.journal->ImageSampled(job.Key)) {
      reused += job.NumCols * job.NumRows;
    } else {
      todo.push_back(&job);
    }
  }
  if (reused > 0) {
    log::Info(settings.Id, "复用上次的预切片：第 " + std::to_string(settings.OriginalLevel) +
                               " 级，" + std::to_string(reused) + " 张");
  }
  std::atomic<int64_t> done{reused};
  ctx.Report(reused, total);

  // At most one image per core at a time, in grid order; no new image is
  // started once one has failed or the cut is stopped. All workers are
  // joined before returning.
  // With fewer images than cores a core would wait for each decoder: an
  // image's pre-tiles are then written by a worker of its own while it
  // decodes on; otherwise the images keep every core busy by themselves.
  const bool overlap = todo.size() < RowSamplingThreads();
  // With a core to spare, the workers that write have time while the
  // decoders read on: a run that samples every image hands each pre-tile
  // written to the pyramid builder, which halves it at once. A mosaic of
  // one image (most scanned maps) has its rows come in order and the
  // builder a worker of its own: every level below is built as the rows
  // stream past. With several images, each sampled at its own pace, the
  // builder makes the level below the top, three quarters of the pyramid's
  // work, whose pre-tiles wait at most on the images beside and below; the
  // levels under it span ever more images and would hold halves at every
  // seam, so they are the downscale stage's, as is everything when the
  // images keep every core busy by themselves.
  const int64_t minLevel = layout->MinLevel;
  // The pyramid goes no lower than the levels written need (the plan's
  // MinLevel, when set).
  const int64_t lowest = std::max(minLevel, ctx.plan.MinLevel);
  std::optional<PyramidBuilder> builder;
  if (overlap && todo.size() == jobs.size() && size >= 2 && settings.OriginalLevel > lowest) {
    const bool streams = jobs.size() == 1;
    builder.emplace(PyramidShape{.CacheDir = ctx.plan.CacheDir,
                                 .PreTileSize = static_cast<int>(size),
                                 .Source = layout->Top,
                                 .Lowest = streams ? lowest : settings.OriginalLevel - 1},
                    PyramidBuilder::Events{}, /*ownWorker=*/streams);
  }
  // A mosaic of one image whose rows stream past the builder also has its
  // top level's tiles cut from them.
  std::unique_ptr<BandTileCutter> topTiles;
  if (builder && jobs.size() == 1 && CutsTopLevelWhileSampling(ctx)) {
    auto made = BandTileCutter::Create(ctx, layout->Top, jobs.front().Image.Width,
                                       jobs.front().Image.Height);
    if (!made) return Fail(made.error());
    topTiles = std::move(*made);
    log::Info(settings.Id, "第 " + std::to_string(settings.OriginalLevel) +
                               " 级的切片随横向采样生成");
  }
  std::optional<CutPlan::SampledLevelCut> topCut;
  util::FirstError failure;
  util::ParallelFor(todo.size(), RowSamplingThreads(), [&](size_t k) {
    if (failure.IsSet() || ctx.StopRequested()) return;
    const ImageJob& job = *todo[k];
    log::Info(settings.Id, "开启对 " + job.Key + " 进行横向采样...");
    auto sampled = SampleImage(
        ctx, job.Image, job.StartCol, job.StartRow, job.NumCols, job.NumRows,
        [&](int64_t written) { ctx.Report(done.fetch_add(written) + written, total); }, overlap,
        builder ? &*builder : nullptr, topTiles.get());
    if (!sampled) {
      failure.Offer(sampled.error());
      return;
    }
    if (topTiles) {
      // Recorded before the image: a journal that has the image sampled
      // has the tiles its pre-tiles were not kept for.
      auto cut = topTiles->Finish();
      if (!cut) {
        failure.Offer(cut.error());
        return;
      }
      topCut = CutPlan::SampledLevelCut{settings.OriginalLevel, cut->Tiles, cut->Digest};
      if (ctx.journal != nullptr) (void)ctx.journal->MarkLevelCut(settings.OriginalLevel, *cut);
    }
    if (ctx.journal != nullptr) (void)ctx.journal->MarkImageSampled(job.Key);
    log::Info(settings.Id, job.Key + " 的横向采样完成");
  });
  if (auto error = failure.Take()) return Fail(std::move(*error));
  if (ctx.StopRequested()) return Fail(CutStopped());

  RowSamplingResult result;
  result.Info.Level = settings.OriginalLevel;
  result.Info.MaxRow = startRow - 1;
  result.Info.MaxCol = maxCol;
  result.Info.AllWidth = allWidth;
  result.Info.AllHeight = allHeight;
  result.MinLevel = minLevel;
  result.TopCut = topCut;
  if (builder) {
    for (const models::PreTilesInfo& level : builder->Levels()) {
      result.Built[level.Level] = level;
      if (ctx.journal != nullptr) (void)ctx.journal->MarkLevelBuilt(level.Level);
    }
  }
  log::Info(settings.Id, "最小缩放级别：" + std::to_string(result.MinLevel));
  return result;
}

}  // namespace velto::logic
