/*
 * Checks a tile list before writing, reads the stop request and its error, and removes an unkept
 * output file when its guard is destroyed.
 */
#include "archive/writer_support.h"
#include "util/sys_file.h"


#include <algorithm>

namespace velto::archive {

std::string TileName(const TileRef& tile) {
  return std::to_string(tile.z) + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y);
}

Status CheckTiles(const TilesetInfo& info, const std::vector<TileRef>& tiles) {
  // The zoom range is checked first, so each tile's z lies within 0..31 and the shift below fits
  // in 64 bits.
  if (info.MinZoom < 0 || info.MinZoom > info.MaxZoom || info.MaxZoom > kMaxArchiveZoom)
    return Fail("级别范围无效: " + std::to_string(info.MinZoom) + "-" +
                std::to_string(info.MaxZoom));
  if (tiles.empty()) return Fail("没有可写入的瓦片");
  for (const TileRef& tile : tiles) {
    if (tile.z < info.MinZoom || tile.z > info.MaxZoom)
      return Fail("瓦片 " + TileName(tile) + " 不在级别范围内");
    const int64_t side = int64_t{1} << tile.z;
    if (tile.x < 0 || tile.y < 0 || tile.x >= side || tile.y >= side)
      return Fail("瓦片 " + TileName(tile) + " 不在该级别的网格内");
  }
  return Ok();
}

int CenterZoomOf(const TilesetInfo& info) {
  // std::clamp needs MinZoom <= MaxZoom, which CheckTiles requires. For example, a centre zoom of
  // 3 in the range 5..12 becomes 5.
  return std::clamp(info.CenterZoom, info.MinZoom, info.MaxZoom);
}

bool StopRequested(const WriteOptions& options) {
  return options.stop.stop_requested();
}

Error StopError(const WriteOptions& options) {
  // An empty `stopped` function falls back to the default error.
  return options.stopped ? options.stopped() : Error("已停止");
}

RemoveUnlessKept::~RemoveUnlessKept() {
  // Any failure to remove the file is ignored, since a destructor has no way to report it.
  if (!kept_) util::sys::RemoveFile(path_);
}

}  // namespace velto::archive
