// The last tiling stage of a cut into an archive: the cut's archive sink
// (tile_sink.h), which holds every tile final cutting made, writes one
// MBTiles or PMTiles file for the output folder.
//
// The archive is written under a temporary name beside its final one and
// renamed over it by PublishArchive once the whole cut has finished (its
// preview page rendered), so a stopped or failed cut never leaves a half
// archive under the final name, and the previous archive stays until then.
// The stage reports tiles written of tiles held and checks the stop request
// between tiles; a resumed cut packs again from the sink's store, which the
// cache keeps until the cut has finished.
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
  std::string Path;  // the archive's final name
  std::string Part;  // where it is written until published
  int64_t Tiles = 0;
  int64_t Bytes = 0;  // the archive file's size
};

// Writes the archive under its temporary name. Fails with "写入归档文件失败:
// <reason>" when a tile cannot be read or the archive cannot be written;
// with a stop when stopped. The temporary file is removed on failure.
Result<PackedArchive> PackTiles(const StageContext& ctx);

// Renames the written archive into place; "写入归档文件失败: rename <path>:
// <reason>" when it cannot be (the temporary file is removed then).
Status PublishArchive(const PackedArchive& packed);

}  // namespace velto::logic
