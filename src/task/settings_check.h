// The ordered checks of a map's settings: a save runs them before it writes
// config.ini, and a cut runs them again on the saved record before it
// touches anything, since config.ini may have been edited by hand since.
#pragma once

#include "models/task_config.h"
#include "util/result.h"

namespace velto::task {

// The northernmost latitude of the Web-Mercator tile grid: atan(sinh(pi)) in
// degrees. Nothing at or above it lies on any tile.
inline constexpr double kMaxTileLatitude = 85.0511287798066;

// Checks in this order, the first failing one deciding the message:
// "缺少任务ID", "左上角经度无效，允许范围：…", "左上角纬度无效，允许范围：…",
// "原图级别无效，只能在1-22之间", "请选择源图文件夹", "源图文件夹不存在",
// "请选择输出文件夹", "输出文件夹不存在", the four folder messages below,
// "坐标系无效", "输出格式无效", "切片格式无效", "WebP 质量无效，只能在0-100之间",
// and for an archive the name's length below.
//
// The corner's range (open at both ends) follows the coordinate system:
// -180 < lng < 180 and -kMaxTileLatitude < lat < kMaxTileLatitude for
// wgs84 and cgcs2000 (and for a code the later check refuses), 0 < lng <
// 180 and 0 < lat < kMaxTileLatitude for gcj02 and bd09, which are defined
// for China only. The message ends with the range, e.g.
// "左上角经度无效，允许范围：-180 ~ 180（不含端点）".
//
// The cut writes <output>/tiles and demo.html, and compresses what it wrote
// in place, so an output folder that is the source folder or lies inside
// it ("输出文件夹不能是源图文件夹或位于源图文件夹内"), and a source folder
// inside <output>/tiles, which the cut empties first
// ("源图文件夹不能位于输出文件夹的 tiles 文件夹内"), are refused. So is a
// source or output folder inside one of the working root's own folders
// (cache, tasks, logs), which the program empties or removes:
// "源图文件夹不能位于程序自己的文件夹 <folder> 内", "输出文件夹不能位于程序自己的
// 文件夹 <folder> 内". Links are resolved before folders are compared.
//
// An archive map's name becomes the archive's file name
// (util::paths::ArchiveFileStem), written first under a temporary name
// with the task id added; a name whose stem is longer than
// util::paths::MaxArchiveStemBytes (222 bytes of UTF-8) could never be
// packed: "地图名称过长，无法作为归档文件名（最多 222 字节，一个汉字占 3 字节）".
//
// With `OutputMayBeMissing` (the command line, which makes a missing output
// folder once every check has passed) an output folder that does not exist
// yet passes the existence check; every other check is made on its path.
struct CheckOptions {
  bool OutputMayBeMissing = false;
};
Status CheckSettings(const models::TaskConfig& config, const CheckOptions& options = {});

}  // namespace velto::task
