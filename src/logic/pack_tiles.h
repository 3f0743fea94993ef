// The last tiling stage of a cut into an archive: the tiles final cutting
// wrote into the map's cache (tiles/<z>/<x>_<y>.<ext>) go into one MBTiles
// or PMTiles file in the output folder.
//
// The archive is written under a temporary name beside its final one and
// renamed over it once complete, so a stopped or failed cut never leaves a
// half archive under the final name (and the previous archive stays until
// then). The stage reports tiles written of tiles found and checks the stop
// flag between tiles ("切图已停止"); a resumed cut packs again from the
// cache, which keeps the tiles until the cut has finished.
#pragma once

#include <cstdint>
#include <string>

#include "logic/stage_context.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// True when the map's tiles go into an archive rather than a folder.
bool WritesArchive(const models::TaskConfig& settings);

// <output>/<stem>.mbtiles or .pmtiles for an archive map (util::paths::
// ArchivePath); empty otherwise.
std::string ArchivePath(const models::TaskConfig& settings, const std::string& outputDir);

struct PackedArchive {
  std::string Path;
  int64_t Tiles = 0;
  int64_t Bytes = 0;  // the archive file's size
};

// Writes the archive. Fails with "写入归档文件失败: <reason>" when the tiles
// cannot be listed or read, or the archive cannot be written or renamed;
// with "切图已停止" when stopped. The temporary file is removed either way.
Result<PackedArchive> PackTiles(const StageContext& ctx);

}  // namespace velto::logic
