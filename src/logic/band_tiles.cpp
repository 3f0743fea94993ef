#include "logic/band_tiles.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "logic/final_tiles.h"
#include "logic/tile_reuse.h"
#include "logic/written_levels.h"

namespace velto::logic {

bool CutsTopLevelWhileSampling(const StageContext& ctx) {
  const int64_t top = ctx.settings.OriginalLevel;
  if (!ctx.plan.TilesWhileSampling || ctx.plan.Grid.Images.size() != 1) return false;
  if (ctx.journal != nullptr && ctx.journal->LevelCut(top)) return false;
  bool topWritten = false;
  for (const WrittenLevel& level : ctx.plan.Written) {
    if (level.PreTileLevel != top) continue;
    if (level.Level != top) return false;  // another level reads the top's pre-tiles
    topWritten = true;
  }
  return topWritten;
}

class BandTileCutter::Impl {
 public:
  Impl(const StageContext& ctx, PreparedLevel level, const LevelTileRange& range, int64_t width,
       int64_t height)
      : ctx_(ctx), level_(std::move(level)), layout_(range.Layout), width_(width), height_(height),
        T_(range.Layout.TileSize), P_(ctx.plan.PreTileSize), nextRow_(range.RowLo),
        rowHi_(range.RowHi), colLo_(range.ColLo), colHi_(range.ColHi) {
    // Pixels in a pre-tile cut short by the image's edge went through that
    // pre-tile's canvas: the last pre-tile column or row, when it is short.
    const int64_t cols = level_.Info.MaxCol, rows = level_.Info.MaxRow;
    shortFromX_ = width_ % P_ != 0 ? (cols - 1) * P_ : width_;
    shortFromY_ = height_ % P_ != 0 ? (rows - 1) * P_ : height_;
  }

  Status Add(int64_t y0, const imaging::ConstRasterView& band) {
    if (y0 != known_) return Fail("band rows out of order: " + std::to_string(y0));
    known_ = y0 + band.height();
    band_ = band;
    bandY0_ = y0;
    // Every tile row whose pixels (those on the image) are all known now.
    for (; nextRow_ < rowHi_; ++nextRow_) {
      const int64_t top = StartY(nextRow_);
      if (std::min(top + T_, height_) > known_) break;
      if (auto row = CutRow(nextRow_); !row) return row;
    }
    return KeepCarry();
  }

  Result<CutJournal::LevelMark> Finish() {
    if (nextRow_ < rowHi_) return Fail("rows missing below " + std::to_string(known_));
    carry_ = imaging::Raster();
    return mark_;
  }

 private:
  int64_t StartX(int64_t j) const { return j * T_ - layout_.OffsetX; }
  int64_t StartY(int64_t i) const { return i * T_ - layout_.OffsetY; }

  // Copies the image rows [y0, y1) that the carry and the band hold into
  // `canvas`, whose top-left corner is image pixel (x, y).
  void Draw(const imaging::RasterView& canvas, int64_t x, int64_t y) const {
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min(x + T_, width_);
    if (x0 >= x1) return;
    auto from = [&](const imaging::ConstRasterView& source, int64_t sourceY0) {
      const int64_t y0 = std::max(y, sourceY0);
      const int64_t y1 = std::min(y + T_, sourceY0 + source.height());
      if (y0 >= y1) return;
      imaging::DrawSrc(canvas, static_cast<int>(x0 - x), static_cast<int>(y0 - y),
                       source.Sub(static_cast<int>(x0), static_cast<int>(y0 - sourceY0),
                                  static_cast<int>(x1), static_cast<int>(y1 - sourceY0)));
    };
    if (!carry_.empty()) from(carry_.view(), carryY0_);
    from(band_, bandY0_);
    // The parts from short pre-tiles, quantised as their canvas did.
    if (shortFromX_ < x + T_) {
      imaging::PremultipliedRoundTrip(canvas.Sub(static_cast<int>(std::max<int64_t>(shortFromX_ - x, 0)),
                                                 0, static_cast<int>(T_), static_cast<int>(T_)));
    }
    if (shortFromY_ < y + T_) {
      // Rows of a short pre-tile row, less the columns just done.
      const int64_t right = std::min<int64_t>(std::max<int64_t>(shortFromX_ - x, 0), T_);
      imaging::PremultipliedRoundTrip(canvas.Sub(0, static_cast<int>(std::max<int64_t>(shortFromY_ - y, 0)),
                                                 static_cast<int>(right), static_cast<int>(T_)));
    }
  }

  Status CutRow(int64_t i) {
    for (int64_t j = colLo_; j < colHi_; ++j) {
      if (ctx_.StopRequested()) return Fail(CutStopped());
      const FinalCutJob job = layout_.Job(level_.Info, i, j);
      Result<std::optional<uint64_t>> put;
      try {
        if (canvas_.empty()) {
          auto made = imaging::Raster::Create(static_cast<int>(T_), static_cast<int>(T_));
          if (!made) return Fail(made.error());
          canvas_ = std::move(*made);
        } else {
          imaging::Clear(canvas_.view());
        }
        Draw(canvas_.view(), job.startX, job.startY);
        put = PutFinalTile(ctx_, job, canvas_, &reuse_);
      } catch (const std::bad_alloc&) {
        put = Fail("out of memory");
      }
      if (!put) {
        ReportFinalTileFailure(job, put.error());
        return Fail(FinalTileError(ctx_.plan, job, put.error()));
      }
      if (put->has_value()) {
        ++mark_.Tiles;
        mark_.Digest += TileDigest(job.tileX, job.tileY, **put);
      }
    }
    return Ok();
  }

  // Keeps the rows of the band (and of the carry) that the next tile row
  // still needs; the band itself goes back to the decoder.
  Status KeepCarry() {
    const int64_t from = nextRow_ < rowHi_ ? std::max<int64_t>(StartY(nextRow_), 0) : known_;
    const int64_t rows = known_ - from;
    if (rows <= 0) {
      carry_ = imaging::Raster();
      carryY0_ = known_;
      band_ = {};
      return Ok();
    }
    auto kept = imaging::Raster::CreateForOverwrite(static_cast<int>(width_), static_cast<int>(rows));
    if (!kept) return Fail(kept.error());
    auto take = [&](const imaging::ConstRasterView& source, int64_t sourceY0) {
      const int64_t y0 = std::max(from, sourceY0), y1 = std::min(known_, sourceY0 + source.height());
      if (y0 >= y1) return;
      imaging::DrawSrc(kept->view(), 0, static_cast<int>(y0 - from),
                       source.Sub(0, static_cast<int>(y0 - sourceY0), static_cast<int>(width_),
                                  static_cast<int>(y1 - sourceY0)));
    };
    if (!carry_.empty()) take(carry_.view(), carryY0_);
    take(band_, bandY0_);
    carry_ = std::move(*kept);
    carryY0_ = from;
    band_ = {};
    return Ok();
  }

  const StageContext& ctx_;
  const PreparedLevel level_;
  const FinalTileLayout layout_;
  const int64_t width_, height_, T_, P_;
  int64_t nextRow_, rowHi_, colLo_, colHi_;
  int64_t shortFromX_ = 0, shortFromY_ = 0;
  int64_t known_ = 0;  // image rows received
  imaging::Raster carry_;  // rows [carryY0_, ...) of earlier bands still needed
  int64_t carryY0_ = 0;
  imaging::ConstRasterView band_;
  int64_t bandY0_ = 0;
  imaging::Raster canvas_;
  TileReuse reuse_;  // quantised tiles seen before, as final cutting keeps them
  CutJournal::LevelMark mark_;
};

Result<std::unique_ptr<BandTileCutter>> BandTileCutter::Create(const StageContext& ctx,
                                                               const models::PreTilesInfo& top,
                                                               int64_t width, int64_t height) {
  PreparedLevel level;
  level.Info = top;
  level.Info.PreImageLevel = top.Level;
  level.TileSize = ctx.plan.TileSize;
  // The tiles on the world grid, where the level lies on it.
  auto range = TileRangeOf(ctx, level);
  if (!range) return Fail(range.error());
  if (ctx.plan.PreTileSize <= 0 || width <= 0 || height <= 0)
    return Fail("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  return std::unique_ptr<BandTileCutter>(
      new BandTileCutter(std::make_unique<Impl>(ctx, std::move(level), *range, width, height)));
}

BandTileCutter::BandTileCutter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BandTileCutter::~BandTileCutter() = default;

Status BandTileCutter::Add(int64_t y0, const imaging::ConstRasterView& band) {
  return impl_->Add(y0, band);
}

Result<CutJournal::LevelMark> BandTileCutter::Finish() { return impl_->Finish(); }

}  // namespace velto::logic
