// Tile counting, the last tiling stage. The number it finds becomes the
// cut's tile count. Only the tiles a cut writes are counted (<output>/tiles,
// or the cache's tiles folder of a cut into an archive);
// nothing else in the output folder is touched or counted, since it may
// hold the user's own files.
//
// A compressed cut has its tiles quantised as final cutting writes them
// (see final_tiles.h), so its compression stage only takes stock, level by
// level: one log line per level says how many files it holds, and one more
// how many of them stayed as they were because they could not reach the
// quality floor (they are valid tiles and count with the rest).
//
// A PNG file is a folder entry that is not itself a folder (links are not
// followed) whose name ends in ".png" or ".PNG" exactly; ".Png" and other
// mixed cases are not tiles.
//
// The walks go depth first (the folder itself first, entries in byte-wise
// name order, links inside not followed). Their lines go to the task's log
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logic/stage_context.h"
#include "util/result.h"

namespace velto::logic {

// Folders the counting walk may queue ahead of its workers before it waits.
inline constexpr size_t kFolderQueueCapacity = 100;

// True for the name of a PNG file (see above); `isFolder` entries never are.
bool IsPng(std::string_view name, bool isFolder);
// The same rule for the tile files of a cut: `ext` ("png" or "webp") in
// lower case or all capitals.
bool IsTileFile(std::string_view name, bool isFolder, std::string_view ext);

// The compression stage of a compressed cut: for each level folder of
// <output>/tiles in level order, logs "压缩切片 第 <z> 级，<n> 个文件" and,
// when some of them are not palette images, "其中 <k> 个文件无法在质量要求内
// 压缩，已保留原图". It reports files checked of the files found and checks
// the stop flag between levels ("切图已停止"). Returns the number of PNG
// files; fails with "切片统计失败: <reason>" when the tiles folder or a level
// folder cannot be listed.
Result<int64_t> CountCompressedTiles(const StageContext& ctx);

// The number of tile files (PNG, or WebP for a WebP cut) under the cut's
// tiles folder (see CutPlan::TileRoot). Fails with
// "切片统计失败: <reason>" (and no count) when the walk stops early; a
// folder that the walk could list but the worker then cannot is logged and
// skipped. Logs "总切片数: <n>" on success.
Result<int64_t> CountPNGsInDir(const StageContext& ctx);

}  // namespace velto::logic
