// Which pixels of each pyramid level the mosaic covers, worked out from its
// size alone, the way the cut's pre-tiles come to hold them.
//
// The top level's pre-tile grid holds the mosaic's opaque pixels from its
// top-left corner (W x H px) and nothing beyond. Each level below is made by
// halving every pre-tile on its own with the Lanczos-3 resampler
// (pyramid_builder.h), whose kernel reaches a pixel or two past the mosaic's
// right and bottom edges with a faint alpha and softens the last opaque
// ones. So on every level the pixels left of the last pre-tile column and
// above the last pre-tile row are opaque, the last column's interior rows
// share one alpha profile across x, the last row's interior columns one
// profile down y, and the corner pre-tile has its own alpha; this module
// carries exactly those three down the levels, halving them with the
// pyramid's own ResizeImage, so the alpha of every pixel of every level is
// the cut's (for pieces without transparency of their own).
//
// Plain values after construction: any number of threads may read them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

class LevelCoverage {
 public:
  // The level's grid (Level, MaxRow, MaxCol) and pre-tile side.
  const models::PreTilesInfo& Grid() const { return grid_; }

  // Alpha of pixel (x, y) of the level's pre-tile grid; 0 outside it.
  uint8_t Alpha(int64_t x, int64_t y) const;

  // True when the square [x, x + side) x [y, y + side) lies wholly in the
  // opaque part left of the last pre-tile column and above the last row.
  bool InOpaqueInterior(int64_t x, int64_t y, int64_t side) const;

  // The alpha of the square [x, x + side) x [y, y + side), row by row.
  void Mask(int64_t x, int64_t y, int64_t side, std::vector<uint8_t>& out) const;

 private:
  friend Result<std::map<int64_t, LevelCoverage>> CoverageOfLevels(const models::PreTilesInfo&,
                                                                    int64_t, int64_t);
  models::PreTilesInfo grid_;
  int64_t p_ = 0;
  std::vector<uint8_t> lastColumn_;  // p_ values across x, for the interior rows
  std::vector<uint8_t> lastRow_;     // p_ values down y, for the interior columns
  std::vector<uint8_t> corner_;      // p_ x p_, row by row
};

// The coverage of every level from `top` (the top level's grid with the
// mosaic's AllWidth x AllHeight) down to `lowest`, by level. Fails for a
// pre-tile side that is not even and at least 2, or when memory runs out.
Result<std::map<int64_t, LevelCoverage>> CoverageOfLevels(const models::PreTilesInfo& top,
                                                          int64_t preTileSize, int64_t lowest);

}  // namespace velto::logic
