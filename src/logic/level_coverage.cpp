/*
 * Predicts the alpha of every pyramid level's pre-tile grid from the mosaic's size alone.
 * CoverageOfLevels sets up the top level's three profiles (last column, last row, corner) from
 * AllWidth x AllHeight. It then derives each lower level by halving them through Halve, which
 * paints the alpha onto a white raster, resizes it with ResizeImage and reads the alpha back.
 * Alpha and Mask answer from those profiles: 255 left of the last pre-tile column and above the
 * last row, and 0 outside the grid.
 */
#include "logic/level_coverage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/raster.h"
#include "logic/pyramid_builder.h"

namespace velto::logic {
namespace {

// A white raster of width x height whose alpha is `alpha`, row by row.
Result<imaging::Raster> AlphaRaster(const std::vector<uint8_t>& alpha, int width, int height) {
  // The caller passes alpha.size() == width * height; the loop fills exactly that many pixels.
  auto made = imaging::Raster::Create(width, height);
  if (!made) return made;
  uint8_t* px = made->pixels();
  for (size_t i = 0; i < alpha.size(); ++i) {
    px[i * 4 + 0] = px[i * 4 + 1] = px[i * 4 + 2] = 255;
    px[i * 4 + 3] = alpha[i];
  }
  return made;
}

// The alpha of `alpha` (width x height) halved as the pyramid halves a
// pre-tile.
Result<std::vector<uint8_t>> Halve(const std::vector<uint8_t>& alpha, int width, int height) {
  auto raster = AlphaRaster(alpha, width, height);
  if (!raster) return Fail(raster.error());
  // A one-pixel side stays 1, so the p x 1 column profile halves to p/2 x 1. With p = 256, the
  // corner goes from 256 x 256 to 128 x 128.
  const int w = std::max(width / 2, 1), h = std::max(height / 2, 1);
  auto half = ResizeImage(raster->view(), w, h);
  if (!half) return Fail(half.error());
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  // Only alpha is read back, because the colour is white throughout.
  for (size_t i = 0; i < out.size(); ++i) out[i] = half->pixels()[i * 4 + 3];
  return out;
}

}  // namespace

uint8_t LevelCoverage::Alpha(int64_t x, int64_t y) const {
  // xi and yi are where the last pre-tile column and row begin. With MaxCol = 3 and p = 256, xi =
  // 512, and x in [512, 768) reads lastColumn_[x - 512].
  const int64_t xi = (grid_.MaxCol - 1) * p_, yi = (grid_.MaxRow - 1) * p_;
  if (x < 0 || y < 0 || x >= xi + p_ || y >= yi + p_) return 0;
  if (x < xi && y < yi) return 255;
  // Every row above the last pre-tile row shares the one column profile.
  if (y < yi) return lastColumn_[static_cast<size_t>(x - xi)];
  if (x < xi) return lastRow_[static_cast<size_t>(y - yi)];
  return corner_[static_cast<size_t>((y - yi) * p_ + (x - xi))];
}

// When this holds, the whole square is 255 and callers need no Mask.
bool LevelCoverage::InOpaqueInterior(int64_t x, int64_t y, int64_t side) const {
  return x >= 0 && y >= 0 && x + side <= (grid_.MaxCol - 1) * p_ && y + side <= (grid_.MaxRow - 1) * p_;
}

void LevelCoverage::Mask(int64_t x, int64_t y, int64_t side, std::vector<uint8_t>& out) const {
  // The mask starts at zero, so parts of the square outside the grid stay transparent.
  out.assign(static_cast<size_t>(side * side), 0);
  const int64_t xi = (grid_.MaxCol - 1) * p_, yi = (grid_.MaxRow - 1) * p_;
  // The square's columns left of the last pre-tile column and in it.
  const int64_t a0 = std::max<int64_t>(x, 0), a1 = std::min(x + side, xi);
  const int64_t b0 = std::max(x, xi), b1 = std::min(x + side, xi + p_);
  for (int64_t j = 0; j < side; ++j) {
    const int64_t row = y + j;
    if (row < 0 || row >= yi + p_) continue;
    uint8_t* dst = out.data() + j * side;
    const bool interior = row < yi;
    // Interior rows are 255 left of xi. Rows of the last pre-tile row take that row's single
    // lastRow_ value across all interior columns.
    if (a0 < a1) std::fill(dst + (a0 - x), dst + (a1 - x), interior ? 255 : lastRow_[static_cast<size_t>(row - yi)]);
    if (b0 < b1) {
      // Inside the last pre-tile column, interior rows copy the column profile, and rows of the
      // last pre-tile row copy their corner row. Both are indexed from xi.
      const uint8_t* src = interior ? lastColumn_.data() : corner_.data() + (row - yi) * p_;
      std::memcpy(dst + (b0 - x), src + (b0 - xi), static_cast<size_t>(b1 - b0));
    }
  }
}

Result<std::map<int64_t, LevelCoverage>> CoverageOfLevels(const models::PreTilesInfo& top,
                                                          int64_t preTileSize, int64_t lowest) {
  const int64_t p = preTileSize;
  // The side must be even so that every halving gives exactly p / 2. Keeping it at most 65536 lets
  // it fit the int that ResizeImage takes.
  if (p < 2 || p % 2 != 0 || p > 65536) return Fail("预切尺寸无效: " + std::to_string(p));
  // A grid with no rows or columns has no levels to cover.
  if (top.MaxRow <= 0 || top.MaxCol <= 0) return std::map<int64_t, LevelCoverage>{};
  const size_t n = static_cast<size_t>(p);
  const int pi = static_cast<int>(p);
  try {
    std::map<int64_t, LevelCoverage> out;
    LevelCoverage level;
    level.grid_ = top;
    level.p_ = p;
    // The top level: opaque up to the mosaic's right and bottom edges.
    const int64_t w = std::clamp<int64_t>(top.AllWidth - (top.MaxCol - 1) * p, 0, p);
    const int64_t h = std::clamp<int64_t>(top.AllHeight - (top.MaxRow - 1) * p, 0, p);
    level.lastColumn_.assign(n, 0);
    std::fill_n(level.lastColumn_.begin(), w, 255);
    level.lastRow_.assign(n, 0);
    std::fill_n(level.lastRow_.begin(), h, 255);
    level.corner_.assign(n * n, 0);
    for (int64_t y = 0; y < h; ++y) std::fill_n(level.corner_.begin() + y * p, w, 255);

    // Each level is stored before it is halved, and the loop stops once `lowest` or level 0 has
    // been stored.
    for (int64_t z = top.Level;; --z) {
      out.emplace(z, level);
      if (z <= lowest || z <= 0) break;
      const LevelCoverage& above = out.at(z);
      const int64_t half = p / 2;
      LevelCoverage below;
      below.p_ = p;
      // Grid counts round up when halved: 3 pre-tile columns become 2, and 4 become 2.
      below.grid_ = models::PreTilesInfo{.Level = z - 1,
                                         .MaxRow = (above.grid_.MaxRow + 1) / 2,
                                         .MaxCol = (above.grid_.MaxCol + 1) / 2};
      auto column = Halve(above.lastColumn_, pi, 1);
      auto row = Halve(above.lastRow_, 1, pi);
      auto corner = Halve(above.corner_, pi, pi);
      if (!column) return Fail(column.error());
      if (!row) return Fail(row.error());
      if (!corner) return Fail(corner.error());
      // The last pre-tile of a level below holds the halves of the last
      // one or two of the level above, the other quarters being empty.
      const bool rightHalf = (above.grid_.MaxCol - 1) % 2 == 1;
      const bool lowerHalf = (above.grid_.MaxRow - 1) % 2 == 1;
      const size_t ox = rightHalf ? static_cast<size_t>(half) : 0;
      const size_t hy = lowerHalf ? static_cast<size_t>(half) : 0;
      below.lastColumn_.assign(n, 0);
      if (rightHalf) std::fill_n(below.lastColumn_.begin(), half, 255);
      std::copy(column->begin(), column->end(), below.lastColumn_.begin() + static_cast<ptrdiff_t>(ox));
      below.lastRow_.assign(n, 0);
      if (lowerHalf) std::fill_n(below.lastRow_.begin(), half, 255);
      std::copy(row->begin(), row->end(), below.lastRow_.begin() + static_cast<ptrdiff_t>(hy));
      below.corner_.assign(n * n, 0);
      // Only rows hy..hy+half of the corner receive the halved corner. When lowerHalf holds, the
      // rows above them come from the last column's pre-tile, with the opaque interior to their
      // left.
      for (int64_t y = 0; y < half; ++y) {
        uint8_t* dst = below.corner_.data() + (static_cast<size_t>(y) + hy) * n;
        // The corner's own half.
        std::memcpy(dst + ox, corner->data() + y * half, static_cast<size_t>(half));
        // Left of it, the last row's pre-tile of the level above.
        if (rightHalf) std::fill_n(dst, half, (*row)[static_cast<size_t>(y)]);
        // Above it, the last column's pre-tile; above and left, opaque.
        if (lowerHalf) {
          uint8_t* up = below.corner_.data() + static_cast<size_t>(y) * n;
          std::memcpy(up + ox, column->data(), static_cast<size_t>(half));
          if (rightHalf) std::fill_n(up, half, 255);
        }
      }
      level = std::move(below);
    }
    return out;
  } catch (const std::bad_alloc&) {
    // Running out of memory while copying the profiles becomes a failed result instead of an
    // exception.
    return Fail("内存不足");
  }
}

}  // namespace velto::logic
