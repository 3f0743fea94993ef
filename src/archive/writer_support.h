// What both archive writers share: the checks on the tile list, the stop
// rule, and the guard that removes a half-written archive.
#pragma once

#include <string>
#include <vector>

#include "archive/tileset.h"
#include "util/result.h"

namespace velto::archive {

// "z/x/y", the form every message names a tile in.
std::string TileName(const TileRef& tile);

// Fails when the zoom range is not 0 <= MinZoom <= MaxZoom <= kMaxArchiveZoom,
// when there is no tile, or when a tile lies off its 2^z grid or outside the
// zoom range. Duplicates are the writers' to find once they have sorted.
Status CheckTiles(const TilesetInfo& info, const std::vector<TileRef>& tiles);

// Deeper levels would overflow the tile ids of PMTiles (and no web map
// goes near them).
inline constexpr int kMaxArchiveZoom = 31;

// The centre zoom within the zoom range: viewers start there, so it must be
// a level the archive has.
int CenterZoomOf(const TilesetInfo& info);

bool StopRequested(const WriteOptions& options);
// The caller's stop error, or "已停止" when it gave none.
Error StopError(const WriteOptions& options);

// Removes `path` when it goes out of scope, unless Keep() was called: a
// writer that fails anywhere leaves no file behind.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(std::string path) : path_(std::move(path)) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept();

  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace velto::archive
