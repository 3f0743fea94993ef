#include "logic/row_sampling.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "logic/calculate.h"
#include "log/log.h"
#include "logic/cut_journal.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/worker_pool.h"

namespace velto::logic {
namespace {

// One source image and where its pre-tiles go on the grid.
struct ImageJob {
  std::string Key;
  models::ImageInfo Image;
  int64_t StartCol = 0;
  int64_t StartRow = 0;
  int64_t NumCols = 0;
  int64_t NumRows = 0;
};

}  // namespace

Status PreprocessImage(const StageContext& ctx, const models::ImageInfo& image, int64_t startCol,
                       int64_t startRow, int64_t numCols, int64_t numRows,
                       const std::function<void(int64_t)>& bandWritten) {
  const int64_t size = ctx.plan.PreTileSize;
  if (size <= 0 || size > 1 << 20) {
    return Fail("invalid pre-tile size " + std::to_string(size));
  }
  const int p = static_cast<int>(size);

  // A mosaic has many images: every failure to read one names it.
  const std::string decodeFailed = "解码图片 " + image.Path + " 失败: ";
  auto decoder = imaging::BandDecoder::OpenFile(image.Path);
  if (!decoder) return FailWrap(decodeFailed, decoder.error());

  const int64_t level = ctx.settings.OriginalLevel;
  if (auto made = util::MakeDirs(util::paths::PreTileLevelDir(ctx.plan.CacheDir, level)); !made)
    return made;

  // The canvas for the partial pre-tiles along the mosaic's right and
  // bottom edges; made on first need and reused.
  imaging::Raster canvas;

  // One band is one pre-tile row of the image: decode it, write its
  // pre-tiles left to right, then read on. Geometry follows the image
  // record; the decoded rows are clipped to what the file really holds.
  for (int64_t r = 1; r <= numRows; ++r) {
    if (ctx.StopRequested()) return Fail(CutStopped());
    const int64_t y0 = (r - 1) * size;
    const int64_t y1 = std::min(image.Height, r * size);
    const int bandRows = std::min(p, decoder->rows_left());
    imaging::Raster band;
    if (bandRows > 0) {
      auto read = decoder->ReadBand(bandRows);
      if (!read) return FailWrap(decodeFailed, read.error());
      band = std::move(*read);
    }

    for (int64_t c = 1; c <= numCols; ++c) {
      const int64_t x0 = (c - 1) * size;
      const int64_t x1 = std::min(image.Width, c * size);
      const imaging::ConstRasterView region = std::as_const(band).Sub(
          static_cast<int>(std::min<int64_t>(x0, band.width())), 0,
          static_cast<int>(std::min<int64_t>(x1, band.width())),
          static_cast<int>(std::min<int64_t>(y1 - y0, band.height())));
      const std::string path =
          util::paths::PreTilePath(ctx.plan.CacheDir, level, startRow + r - 1, startCol + c - 1);

      if (x1 - x0 < size || y1 - y0 < size || region.width() < p || region.height() < p) {
        if (canvas.empty()) {
          auto made = imaging::Raster::Create(p, p);
          if (!made) return Fail(made.error());
          canvas = std::move(*made);
        } else {
          imaging::Clear(canvas.view());
        }
        imaging::DrawSrc(canvas.view(), 0, 0, region);
        // The canvas is an 8-bit premultiplied image: translucent colour
        // is stored the way it quantises there.
        imaging::PremultipliedRoundTrip(canvas.Sub(0, 0, region.width(), region.height()));
        if (auto written = imaging::EncodePngFile(path, canvas.view(), imaging::kPngNoCompression);
            !written) {
          return written;
        }
      } else if (auto written = imaging::EncodePngFile(path, region, imaging::kPngNoCompression);
                 !written) {
        return written;
      }
    }
    if (bandWritten) bandWritten(numCols);
  }
  return Ok();
}

Result<RowSamplingResult> PreprocessSourceImage(const StageContext& ctx) {
  const models::TaskConfig& settings = ctx.settings;
  const SourceGrid& grid = ctx.plan.Grid;
  const int64_t size = ctx.plan.PreTileSize;
  if (size <= 0) return Fail("invalid pre-tile size " + std::to_string(size));

  // Lay the grid out first: every image's first pre-tile row and column.
  std::vector<ImageJob> jobs;
  int64_t startRow = 1;
  int64_t maxCol = 0;
  int64_t allWidth = 0;
  int64_t allHeight = 0;
  for (int64_t i = 1; i <= grid.MaxRow; ++i) {
    int64_t startCol = 1;
    int64_t rowHeight = 0;
    for (int64_t j = 1; j <= grid.MaxCol; ++j) {
      const std::string key = std::to_string(i) + "-" + std::to_string(j);
      const models::ImageInfo* image = nullptr;
      if (auto found = grid.Images.find(key); found != grid.Images.end()) image = &found->second;
      if (image == nullptr) return Fail("未找到图片信息: " + key);

      const int64_t cols = (image->Width + size - 1) / size;
      const int64_t rows = (image->Height + size - 1) / size;
      jobs.push_back(ImageJob{key, *image, startCol, startRow, cols, rows});
      if (j == 1) allHeight += image->Height;
      if (i == 1) allWidth += image->Width;
      rowHeight = std::max(rowHeight, rows);
      startCol += cols;
    }
    maxCol = std::max(maxCol, startCol - 1);
    startRow += rowHeight;
  }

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
  util::FirstError failure;
  util::ParallelFor(todo.size(), util::LogicalProcessors(), [&](size_t k) {
    if (failure.IsSet() || ctx.StopRequested()) return;
    const ImageJob& job = *todo[k];
    log::Info(settings.Id, "开启对 " + job.Key + " 进行横向采样...");
    auto sampled = PreprocessImage(ctx, job.Image, job.StartCol, job.StartRow, job.NumCols,
                                   job.NumRows, [&](int64_t written) {
                                     ctx.Report(done.fetch_add(written) + written, total);
                                   });
    if (!sampled) {
      failure.Offer(sampled.error());
      return;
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
  result.MinLevel = CalculateMinLevel(allWidth, allHeight, settings.OriginalLevel);
  log::Info(settings.Id, "最小缩放级别：" + std::to_string(result.MinLevel));
  return result;
}

}  // namespace velto::logic
