// The downscale pyramid: builds every level below OriginalLevel down to
// MinLevel in the cache, each pre-tile of level L-1 from the 2 x 2 block of
// level L, each quarter halved with the Lanczos-3 resampler, and records each
// level's grid in PreLevelTilesInfo. Log lines go to the task's own log.
#pragma once

#include <cstdint>

#include "imaging/raster.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// The stage; `config` is the cut job's working record (its table grows).
Status DownscalePreTiles(models::TaskConfig& config);

// Builds pre-tile (row, col) of level `to` from level `from`.
Status mergeAndScaleTiles(int64_t from, int64_t to, int64_t col, int64_t row,
                          models::TaskConfig config);

// Resamples `image` to width x height with the Lanczos-3 filter.
Result<imaging::Raster> resizeImage(imaging::ConstRasterView image, int width, int height);

}  // namespace velto::logic
