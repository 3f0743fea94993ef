// PMTiles version 3: one file holding a whole tile pyramid, read by HTTP
// range requests.
//
// WritePmtiles writes the header, a root directory within the first 16 KiB
// (leaf directories when the tiles need more), the JSON metadata, and the
// tile data in tile-id order (clustered). Directories and metadata are
// gzip-compressed; tiles are stored as given. Identical tiles are stored
// once, and runs of consecutive tile ids with the same bytes become one
// run-length entry. Memory follows the directory (the list of tiles), not
// the tile data, which is streamed to the file.
//
// The file holds, in this order: the header and the root directory, zeros
// up to 16 KiB, the metadata, the tile data, the leaf directories. The
// metadata is TileJSON-like: name, description, type "overlay", format,
// minzoom, maxzoom, bounds [W, S, E, N] and center [lng, lat, zoom] (the
// header holds the same values, which is where viewers read them), and
// TilesetInfo::WrittenBy under kWrittenByKey when there is one.
//
// PmtilesReader reads such a file (any conforming v3 file with gzip or no
// internal compression): the header and a tile by z/x/y. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/tileset.h"
#include "util/result.h"

namespace velto::archive {

// The tile id of the v3 specification: the tiles of all lower zooms, then
// the Hilbert index of (x, y) on the 2^z grid.
uint64_t PmtilesTileId(int z, int64_t x, int64_t y);

// Writes `tiles` (each listed once, any order) to `path`, which is created
// or truncated. The caller writes to a temporary path and renames it.
Status WritePmtiles(const std::string& path, const TilesetInfo& info,
                    std::vector<TileRef> tiles, const ReadTile& read,
                    const WriteOptions& options = {});

struct PmtilesHeader {
  uint64_t RootOffset = 0, RootLength = 0;
  uint64_t MetadataOffset = 0, MetadataLength = 0;
  uint64_t LeafOffset = 0, LeafLength = 0;
  uint64_t DataOffset = 0, DataLength = 0;
  uint64_t AddressedTiles = 0, TileEntries = 0, TileContents = 0;
  bool Clustered = false;
  uint8_t InternalCompression = 0, TileCompression = 0, TileType = 0;
  uint8_t MinZoom = 0, MaxZoom = 0;
  int32_t MinLonE7 = 0, MinLatE7 = 0, MaxLonE7 = 0, MaxLatE7 = 0;
  uint8_t CenterZoom = 0;
  int32_t CenterLonE7 = 0, CenterLatE7 = 0;
};

class PmtilesReader {
 public:
  // Fails with the file's name when it is missing, unreadable or not v3.
  static Result<std::unique_ptr<PmtilesReader>> Open(const std::string& path);
  virtual ~PmtilesReader() = default;

  virtual const PmtilesHeader& Header() const = 0;
  // The metadata JSON text (decompressed).
  virtual Result<std::string> Metadata() const = 0;
  // The metadata's kWrittenByKey string; nullopt when it has none (or the
  // value is no string). Fails when the metadata is no JSON object.
  Result<std::optional<std::string>> WrittenBy() const;
  // The tile's bytes, nullopt when the archive has none there.
  virtual Result<std::optional<std::string>> Get(int z, int64_t x, int64_t y) const = 0;
};

}  // namespace velto::archive
