// MBTiles 1.3: a tile pyramid in one SQLite file.
//
// WriteMbtiles creates the `metadata` and `tiles` tables (with the usual
// unique indexes), writes the metadata rows (name, format, bounds, center,
// minzoom, maxzoom, type=overlay, version, description) and the tiles, one
// transaction per zoom level. Rows are TMS: tile_row = 2^z - 1 - y.
// Numbers in the metadata are in their shortest round-trip form
// (util::FormatFloat): bounds "W,S,E,N", center "lng,lat,zoom"; version is
// the tileset's own revision, "1". A row named kWrittenByKey holds
// TilesetInfo::WrittenBy when there is one.
//
// MbtilesReader reads a tile by XYZ z/x/y and the metadata. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/tileset.h"
#include "util/result.h"

namespace velto::archive {

// Writes `tiles` (each listed once, any order) to `path`, which must not
// exist yet (an existing file is left alone: "文件已存在"). The caller
// writes to a temporary path and renames it.
Status WriteMbtiles(const std::string& path, const TilesetInfo& info,
                    std::vector<TileRef> tiles, const ReadTile& read,
                    const WriteOptions& options = {});

class MbtilesReader {
 public:
  // Opens read-only; fails with the file's name when it is missing or not
  // an MBTiles file.
  static Result<std::unique_ptr<MbtilesReader>> Open(const std::string& path);
  virtual ~MbtilesReader() = default;

  virtual Result<std::map<std::string, std::string>> Metadata() const = 0;
  // The kWrittenByKey row, nullopt when the file has none.
  Result<std::optional<std::string>> WrittenBy() const;
  // The tile at XYZ z/x/y, nullopt when there is none.
  virtual Result<std::optional<std::string>> Get(int z, int64_t x, int64_t y) const = 0;
};

}  // namespace velto::archive
