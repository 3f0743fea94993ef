// The downscale pyramid: builds every level below OriginalLevel down to the
// plan's MinLevel in the cache, each pre-tile of level L-1 from the 2 x 2
// block of level L, each quarter halved with the Lanczos-3 resampler, and
// returns every level's grid. Log lines go to the task's own log.
#pragma once

#include <cstdint>

#include "imaging/raster.h"
#include "logic/stage_context.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// The stage: from the plan's table (holding the top level) returns the
// table of every level from OriginalLevel down to MinLevel. Levels the
// plan's table already holds (built by row sampling) are taken as they are;
// levels the journal names as built are reused (one log line each) and every level it
// finishes is recorded. It reports pre-tiles made of all the levels'
// pre-tiles; between pre-tiles it checks the stop flag.
Result<LevelTable> DownscalePreTiles(const StageContext& ctx);

// Builds pre-tile (row, col) of level `to` from level `from`, whose grid
// `fromGrid` is. Quarters beyond that grid (the right and bottom edges of
// an odd grid) stay transparent; a quarter inside it that is missing from
// the cache fails the merge ("预切图片 <path> 不存在").
Status MergeAndScaleTile(const StageContext& ctx, int64_t from, int64_t to, int64_t col,
                         int64_t row, const models::PreTilesInfo& fromGrid);

// Resamples `image` to width x height with the Lanczos-3 filter.
Result<imaging::Raster> ResizeImage(imaging::ConstRasterView image, int width, int height);

}  // namespace velto::logic
