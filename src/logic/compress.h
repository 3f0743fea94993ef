// Taking stock of the tiles, the last tiling stage, from what the cut's tile
// sink recorded (tile_sink.h): its count becomes the cut's tile count.
//
// A compressed cut has its tiles quantised as final cutting makes them (see
// final_tiles.h), so its compression stage only takes stock, level by
// level: one log line per level says how many tiles it holds, and one more
// how many of them stayed as they were because they could not reach the
// quality floor (they are valid tiles and count with the rest). The lines go
// to the task's log only.
#pragma once

#include <cstdint>

#include "logic/stage_context.h"
#include "logic/tile_sink.h"

namespace velto::logic {

// The compression stage of a compressed cut: for each level in level order,
// logs "压缩切片 第 <z> 级，<n> 个文件" and, when some of them are not palette
// images, "其中 <k> 个文件无法在质量要求内压缩，已保留原图", then "总切片数:
// <n>". Reports tiles taken stock of. Returns the number of tiles; fails
// with a stop when asked to stop.
Result<int64_t> CountCompressedTiles(const StageContext& ctx, const SinkRecord& record);

// The number of tiles the sink recorded; logs "总切片数: <n>".
int64_t CountTiles(const StageContext& ctx, const SinkRecord& record);

}  // namespace velto::logic
