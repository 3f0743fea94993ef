// Tile lists and tile bytes for the archive tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "archive/tileset.h"

namespace velto::testing {

// Every tile of the block [x0, x1) x [y0, y1) of level z.
inline std::vector<archive::TileRef> TileBlock(int z, int64_t x0, int64_t x1, int64_t y0,
                                               int64_t y1) {
  std::vector<archive::TileRef> tiles;
  for (int64_t x = x0; x < x1; ++x)
    for (int64_t y = y0; y < y1; ++y) tiles.push_back({z, x, y});
  return tiles;
}

// Every tile of levels minZoom..maxZoom.
inline std::vector<archive::TileRef> FullPyramid(int minZoom, int maxZoom) {
  std::vector<archive::TileRef> tiles;
  for (int z = minZoom; z <= maxZoom; ++z) {
    auto level = TileBlock(z, 0, int64_t{1} << z, 0, int64_t{1} << z);
    tiles.insert(tiles.end(), level.begin(), level.end());
  }
  return tiles;
}

using TileBytes = std::function<std::string(const archive::TileRef&)>;

// Different bytes for every tile, of lengths that vary with the tile.
inline std::string DistinctBytes(const archive::TileRef& t) {
  return "tile " + std::to_string(t.z) + "/" + std::to_string(t.x) + "/" + std::to_string(t.y) +
         std::string(static_cast<size_t>((t.x * 7 + t.y * 3) % 11), '.');
}

inline archive::ReadTile ReaderOf(TileBytes bytes) {
  return [bytes](const archive::TileRef& t) -> velto::Result<std::string> { return bytes(t); };
}

}  // namespace velto::testing
