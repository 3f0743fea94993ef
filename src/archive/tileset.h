// What the tile archives share: the description of a tile set, a tile's
// place on the web-map grid, and the callback an archive writer reads each
// tile's bytes through.
//
// Writers take the list of tiles up front and read the bytes of one tile at
// a time, in the order the archive stores them, so memory follows the number
// of tiles (a few dozen bytes each), never their data. A writer checks the
// stop flag between tiles and fails with the caller's stop error when set.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "util/result.h"

namespace velto::archive {

enum class TileType { Png, Webp, Jpeg };

// "png", "webp" or "jpg": the MBTiles format value and the file extension.
const char* TileTypeName(TileType type);

// A tile on the XYZ grid: x eastward from -180°, y southward from the north
// edge, 0 <= x, y < 2^z.
struct TileRef {
  int z = 0;
  int64_t x = 0;
  int64_t y = 0;

  bool operator==(const TileRef&) const = default;
};

struct TilesetInfo {
  std::string Name;
  std::string Description;
  TileType Type = TileType::Png;
  int MinZoom = 0;
  int MaxZoom = 0;
  // Bounds in degrees (WGS 84 longitude/latitude).
  double West = 0;
  double South = 0;
  double East = 0;
  double North = 0;
  double CenterLng = 0;
  double CenterLat = 0;
  int CenterZoom = 0;
  // Side of every tile in px. 256 is what readers assume and is not
  // recorded; another (512) is: the MBTiles metadata row "tilesize", the
  // PMTiles metadata key "tileSize" (TileJSON's name).
  int TileSize = 256;
  // The credit line; recorded only when there is one (MBTiles metadata row
  // and PMTiles metadata key "attribution").
  std::string Attribution;
  // Who wrote the archive, for the program's own use (which map of which
  // working root; an opaque text here), stored under kWrittenByKey: an
  // MBTiles metadata row, a key of the PMTiles metadata. Empty: none.
  std::string WrittenBy;
};

// The metadata name of TilesetInfo::WrittenBy.
inline constexpr const char* kWrittenByKey = "velto_slice_map";

// Reads one tile's bytes (the file the cut wrote).
using ReadTile = std::function<Result<std::string>(const TileRef&)>;
// Called after each tile written with the count so far.
using TileProgress = std::function<void(int64_t done)>;

struct WriteOptions {
  std::stop_token stop;                     // checked between tiles
  std::function<Error()> stopped;           // the error a stop fails with
  TileProgress progress;                    // may be empty
};

}  // namespace velto::archive
