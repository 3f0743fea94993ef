// Whether a cut can fit on its disks, checked before it clears or stages
// anything: a cut that runs out of space half way wastes the user's time
// and, worse, used to leave nothing of the last result.
//
// The estimate is what the cut will surely write: the pre-tiles of every
// level of the pyramid in the map's cache (their size is fixed by the
// grid; down to the lowest level the levels written need) and, for
// uncompressed PNG tiles, three bytes per mosaic pixel of every level
// written, at the resolution it is cut at (written_levels.h) (an
// opaque RGB tile stored without compression; transparent parts are not
// written, so this errs low for mosaics with holes). Compressed and WebP
// tiles cannot be told in advance and are not counted. An archive cut keeps
// its tiles in the cache and writes the archive into the output folder as
// well. What the map's cache and staging folder already hold (a resumed
// cut) is taken off. When the cache and the output folder share a disk,
// their needs are added.
//
// Threads: any; reads the file systems' free space and walks the map's own
// cache and staging folders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "logic/cut_plan.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

struct SpaceNeed {
  uint64_t CacheBytes = 0;   // on the cache's disk
  uint64_t OutputBytes = 0;  // on the output folder's disk
};

// What the cut of `settings` with the plan's source grid needs in all
// (nothing taken off for what is already there). Fails when the grid cannot
// be laid out.
Result<SpaceNeed> EstimateSpace(const models::TaskConfig& settings, const CutPlan& plan);

// A disk as the check sees it: the bytes free to this user, and an identity
// telling two folders on one disk apart from two on different disks.
struct DiskSpace {
  uint64_t Available = 0;
  uint64_t Device = 0;
};
using DiskSpaceOf = std::function<Result<DiskSpace>(const std::string& folder)>;
// The real disks.
Result<DiskSpace> SystemDiskSpace(const std::string& folder);

// Fails with "磁盘空间不足：<folder> 需要约 <X>，可用 <Y>" (the folder named
// as "缓存文件夹 <path>" or "输出文件夹 <path>"; "输出文件夹 <path> 和缓存文件夹
// <path> 在同一磁盘上，共需要约 …" when they share a disk) when the need, less `present` bytes already written on each side,
// is more than the disk has free. A disk whose space cannot be read is not
// held against the cut.
struct PresentBytes {
  uint64_t Cache = 0;
  uint64_t Output = 0;
};
Status CheckSpace(const SpaceNeed& need, const PresentBytes& present, const std::string& cacheDir,
                  const std::string& outputDir, const DiskSpaceOf& disk);

// The bytes of the files under a folder (0 when it does not exist).
uint64_t FolderBytes(const std::string& folder);

}  // namespace velto::logic
