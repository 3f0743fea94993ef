// The downscale pyramid: makes every level below OriginalLevel down to the
// plan's MinLevel in the cache that is not made yet, with the pyramid
// builder (pyramid_builder.h, which also offers ResizeImage, the halving
// of every level) fed from the cache, and returns every level's grid. Log
// lines go to the task's own log.
#pragma once

#include <cstdint>

#include "logic/pyramid_builder.h"
#include "logic/stage_context.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// The stage: from the plan's table (holding the top level) returns the
// table of every level from OriginalLevel down to MinLevel. Levels the
// plan's table already holds (row sampling built them as the rows streamed
// past) are taken as they are; levels the journal names as built are
// reused (one log line each). Each run of levels still to be built is one
// pass of the builder over the level above it, read from the cache row by
// row; every level it finishes is recorded in the journal. A pre-tile of
// that level that cannot be read fails the stage, naming the pre-tile
// below it ("合并和缩放图像 (<col>,<row>) 失败: 预切图片 <path> 不存在",
// "... 打开图片 <path> 失败: ...", "... 解码图片 <path> 失败: ..."). It
// reports pre-tiles made of all the levels' pre-tiles; between pre-tiles it
// checks the stop flag.
Result<LevelTable> DownscalePreTiles(const StageContext& ctx);

}  // namespace velto::logic
