// Tile compression and counting: the last tiling stage, which either runs
// pngquant over every PNG file under a task's <output>/tiles folder,
// overwriting each with its quantised form, or only counts those files.
// Either way the number becomes the cut's tile count. Nothing else in the
// output folder is touched or counted: it may hold the user's own files.
//
// A PNG file is a folder entry that is not itself a folder (links are not
// followed) whose name ends in ".png" or ".PNG" exactly; ".Png" and other
// mixed cases are not tiles.
//
// Both operations walk the output folder depth first (the folder itself
// first, entries in byte-wise name order, links inside not followed) on the
// calling thread and put every folder met on a queue of at most 100 waiting
// folders; one worker per logical processor takes folders from it, each
// folder handled whole by one worker. Their lines go to the task's log
// only. Both return after every worker has finished.
//
// pngquant (pngquant.exe on Windows) is looked for in the working root's
// tools folder, then in the tools folder beside the executable itself, then
// on PATH. It runs once per batch of up to 500 files of one folder, so at
// most one process per worker runs at a time. pngquant writes each file's
// result over it; for a ".PNG" file, which pngquant writes as ".png", the
// result is moved back to the file's own name. A file that cannot reach the
// quality floor is left as it was (pngquant's exit status 99): it is still
// a valid tile, so it counts, and one log line per batch says how many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logic/stage_context.h"
#include "util/result.h"

namespace velto::logic {

// Files handed to one run of pngquant.
inline constexpr size_t kCompressBatchSize = 500;
// Folders the walk may queue ahead of the workers before it waits.
inline constexpr size_t kFolderQueueCapacity = 100;

// The first place pngquant is looked for: <working root>/tools/pngquant.
std::string PngquantToolPath();

// Where pngquant is looked for, in order: PngquantToolPath(), the tools
// folder beside the executable itself, then every absolute folder of PATH.
std::vector<std::string> PngquantPlaces();

// The pngquant to run: the first executable file of PngquantPlaces().
// Fails with "未找到 pngquant 工具: <PngquantToolPath()>".
Result<std::string> FindPngquant();

// True for the name of a PNG file (see above); `isFolder` entries never are.
bool IsPng(std::string_view name, bool isFolder);

// What the compression did: the number of files in successful runs, and the
// failed runs' errors joined by "; " (ok when every run succeeded). Files of
// successful runs stay counted when others fail.
struct CompressResult {
  int64_t Count = 0;
  Status Err;
};

// Compresses every PNG file under <output>/tiles in place. Fails at once,
// touching nothing, with "未找到 pngquant 工具: <tool path>" when there is
// no tool. A failed run is "压缩失败: <reason>\n输出: <tool output>\n目录:
// <folder>" and leaves the other batches running. It reports tiles
// compressed of the tiles found; batches the journal names as compressed are
// skipped (and counted), every batch finished is recorded, and palette
// tiles (already quantised by a run cut short) are not quantised again. A
// walk that stops early (an output folder that is missing or cannot be
// listed) is not an error: the folders met until then are compressed. With
// the stop flag set no new batch starts, a running pngquant is ended, and
// the result is "切图已停止".
CompressResult CompressPNGsInDirForPngquant(const StageContext& ctx);

// The number of PNG files under <output>/tiles. Fails with
// "切片统计失败: <reason>" (and no count) when the walk stops early; a
// folder that the walk could list but the worker then cannot is logged and
// skipped. Logs "总切片数: <n>" on success.
Result<int64_t> CountPNGsInDir(const StageContext& ctx);

}  // namespace velto::logic
