// Which map wrote an archive in an output folder. Archive files are named
// after the map (util::paths::ArchiveFileStem), and two names can make one
// file name ("a/b" and "a:b" both give a_b.mbtiles): two maps sharing an
// output folder would then replace each other's archive without a word.
// Every archive a cut writes therefore records its map and working root
// (archive::TilesetInfo::WrittenBy, "<task id>@<working root key>"), and a
// cut checks the archive it would replace before it touches anything.
#pragma once

#include <cstdint>
#include <string>

#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// This working root in the marks: 16 hex digits of a 64-bit hash (XXH3) of
// util::paths::WorkingRoot(). Archives get published, so the path itself
// never goes into one.
std::string WorkingRootKey();

// "<task id>@<WorkingRootKey()>", what map `taskId`'s archives record.
std::string ArchiveWriterMark(int64_t taskId);

// Ok unless the archive map `settings` would write into `outputDir` exists
// and another map of this working root wrote it last; then fails with
// "输出文件 <path> 是地图 <id>（<its name>）写入的，请为本地图换一个名称或输出
// 文件夹" ("是已删除的地图 <id> 写入的" when that map is gone). A file with
// no mark, with another working root's, with this map's own, or that is no
// readable archive is replaced as before; a folder map has nothing to check.
Status CheckArchiveOwner(const models::TaskConfig& settings, const std::string& outputDir);

}  // namespace velto::logic
