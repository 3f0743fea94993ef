// Where every tile leaves the cut. Final cutting hands each tile it makes to
// the cut's sink (Put, from any worker); at the end the cut commits the
// sink, and what the sink recorded (tiles and bytes per level, by kind) is
// the cut's count, its summary and its "总切片数" line. Nothing walks the
// output to find the tiles again.
//
// Two sinks:
// - a folder sink writes each tile as <tiles root>/tiles/<z>/<x>_<y>.<ext>,
//   or as the folder's layout names it (util/paths.h) (the staging folder of output_staging.h, swapped in when the cut has
//   finished); its commit has nothing left to write.
// - an archive sink (MBTiles or PMTiles) appends each tile to a part store
//   in the map's cache, a data file and an index of fixed records, so a
//   tile is encoded and stored once however the cut ends; its commit writes
//   the archive's part file from the store (archive/mbtiles.h,
//   archive/pmtiles.h: the order and the bytes those writers have always
//   given), which the cut renames into place once it has finished.
//
// Resume: what a sink holds is durable once Put returns (the data before its
// index record), so a strip the journal marks cut is held whatever way the
// cut ended. A sink opened for a resumed cut loads what it holds (Held), and
// the resume check compares that with the journal; a tile Put again replaces
// the one held. A stopped or killed cut never leaves an archive under its
// final name.
//
// Threads: Put from any thread; the rest from the cut's thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "archive/tileset.h"
#include "util/paths.h"
#include "util/result.h"

namespace velto::logic {

// What a tile is: a PNG of RGB(A) pixels, a palette PNG (quantised), WebP,
// JPEG. The values are stored (an archive sink's part-store index).
enum class TileKind { kPng = 0, kPalettePng = 1, kWebp = 2, kJpeg = 3 };
inline constexpr size_t kTileKinds = 4;

struct TileAddress {
  int64_t Z = 0;
  int64_t X = 0;
  int64_t Y = 0;
};

// A tile a sink holds, as the resume check sees it.
struct HeldTile {
  int64_t X = 0;
  int64_t Y = 0;
  uint64_t Bytes = 0;
};

struct SinkLevel {
  int64_t Tiles = 0;
  int64_t Bytes = 0;
  std::array<int64_t, kTileKinds> Kinds{};  // tiles of each TileKind
};

// What a sink holds: by level, and in all.
struct SinkRecord {
  std::map<int64_t, SinkLevel> Levels;
  int64_t Tiles = 0;
  int64_t Bytes = 0;
  // The archive written by Commit (its part file, until the cut renames it
  // into place) and its size; empty for a folder.
  std::string ArchivePart;
  int64_t ArchiveBytes = 0;
};

struct CommitOptions {
  std::stop_token Stop;
  // The archive's description (an archive sink only).
  archive::TilesetInfo Tileset;
  std::string ArchivePart;  // where the archive is written
  // Tiles written into the archive so far, of `total`.
  std::function<void(int64_t done, int64_t total)> Progress;
};

class TileSink {
 public:
  virtual ~TileSink() = default;

  // Stores one encoded tile; replaces one held at the same address.
  virtual Status Put(const TileAddress& at, std::string_view bytes, TileKind kind) = 0;
  // The tiles held of level `z` (a resumed cut's check).
  virtual std::vector<HeldTile> Held(int64_t z) const = 0;
  // What it holds now.
  virtual SinkRecord Record() const = 0;
  // Ends the cut's writing: an archive sink writes the archive. Fails with
  // the writer's error, or an error of kind kStopped when stopped.
  virtual Result<SinkRecord> Commit(const CommitOptions& options) = 0;
};

// A folder sink writing under `tilesRoot` (tiles/<z>/<x>_<y>.<ext>, or as
// `layout` names the files). With `resumed`, the tiles already there, named
// as the layout names them, are loaded as held.
std::unique_ptr<TileSink> MakeFolderSink(std::string tilesRoot, std::string ext, bool resumed,
                                         util::paths::FolderLayout layout = util::paths::FolderLayout::kXy);

// An archive sink of format "mbtiles" or "pmtiles" whose part store lives in
// `cacheDir`. With `resumed`, the store a stopped cut left is loaded (its
// whole records; a record whose data is not all there is dropped);
// otherwise any store there is cleared. Fails when the store cannot be
// opened.
Result<std::unique_ptr<TileSink>> MakeArchiveSink(const std::string& cacheDir, std::string format,
                                                  bool resumed);

}  // namespace velto::logic
