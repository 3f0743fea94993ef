/*
 * Writes an MBTiles file in one pass. It checks and sorts the tile list, then creates the file
 * exclusively so that a guard can delete it on any later failure. It then opens the file with
 * SQLite, lays down the schema and metadata rows, and inserts every tile through one reused
 * statement. Tiles are read one at a time through the caller's ReadTile, and progress is reported
 * after each insert. Write returns plain errors and flags a stop; WriteMbtiles adds the path to
 * failures only.
 */
#include "archive/mbtiles.h"


#include <algorithm>
#include <cerrno>
#include <utility>

#include "archive/sqlite_handle.h"
#include "archive/writer_support.h"
#include "util/fs.h"
#include "util/number_format.h"
#include "util/sys_file.h"

namespace velto::archive {

namespace {

// The tiles in the order of the unique index (level, column, TMS row), so
// that each insert appends to the index instead of splitting its pages.
std::vector<TileRef> InIndexOrder(std::vector<TileRef> tiles) {
  // Within a column, y runs downward so that the TMS row runs upward: at z 2, y 3, 2, 1, 0 become
  // rows 0, 1, 2, 3.
  std::sort(tiles.begin(), tiles.end(), [](const TileRef& a, const TileRef& b) {
    if (a.z != b.z) return a.z < b.z;
    if (a.x != b.x) return a.x < b.x;
    return a.y > b.y;
  });
  return tiles;
}

// Flips XYZ to TMS: at z 3, y 1 becomes 8 - 1 - 1 = 6.
int64_t TmsRow(const TileRef& tile) { return (int64_t{1} << tile.z) - 1 - tile.y; }

// The tilesize row is written only when the size is not 256; attribution and the writer row only
// when they are non-empty.
std::vector<std::pair<std::string, std::string>> MetadataRows(const TilesetInfo& info) {
  using util::FormatFloat;
  std::vector<std::pair<std::string, std::string>> rows = {
      {"name", info.Name},
      {"description", info.Description},
      {"format", TileTypeName(info.Type)},
      {"bounds", FormatFloat(info.West) + "," + FormatFloat(info.South) + "," +
                     FormatFloat(info.East) + "," + FormatFloat(info.North)},
      {"center", FormatFloat(info.CenterLng) + "," + FormatFloat(info.CenterLat) + "," +
                     std::to_string(CenterZoomOf(info))},
      {"minzoom", std::to_string(info.MinZoom)},
      {"maxzoom", std::to_string(info.MaxZoom)},
      {"type", "overlay"},
      // The tileset's own revision, not the MBTiles version.
      {"version", "1"},
  };
  if (info.TileSize != 256) rows.emplace_back("tilesize", std::to_string(info.TileSize));
  if (!info.Attribution.empty()) rows.emplace_back("attribution", info.Attribution);
  if (!info.WrittenBy.empty()) rows.emplace_back(kWrittenByKey, info.WrittenBy);
  return rows;
}

// The unique indexes make a repeated metadata name or tile position fail its insert.
constexpr const char* kSchema =
    "CREATE TABLE metadata (name text, value text);"
    "CREATE UNIQUE INDEX name ON metadata (name);"
    "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer,"
    " tile_data blob);"
    "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);";

// One prepared insert serves every row. SQLITE_STATIC holds because the range loop keeps the rows
// vector alive past each step, and reset readies the statement for the next row.
Status WriteMetadata(sqlite3* db, const TilesetInfo& info) {
  auto insert = Prepare(db, "INSERT INTO metadata (name, value) VALUES (?, ?)");
  if (!insert) return Fail(insert.error());
  for (const auto& [name, value] : MetadataRows(info)) {
    sqlite3_stmt* s = insert->get();
    sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE) return Fail(SqliteError(db));
    sqlite3_reset(s);
  }
  return Ok();
}

// Inserts tiles in the given order, which Write has sorted by level, so each level's rows fall
// inside one BEGIN and COMMIT. A stop request is checked before each tile and sets `stopped`.
Status WriteTiles(sqlite3* db, const std::vector<TileRef>& tiles, const ReadTile& read,
                  const WriteOptions& options, bool& stopped) {
  auto insert = Prepare(
      db, "INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (?, ?, ?, ?)");
  if (!insert) return Fail(insert.error());
  sqlite3_stmt* s = insert->get();
  int64_t done = 0;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const TileRef& tile = tiles[i];
    if (StopRequested(options)) {
      stopped = true;
      return Fail(StopError(options));
    }
    // One transaction per level: few commits, and a level's rows together.
    const bool levelStarts = i == 0 || tiles[i - 1].z != tile.z;
    const bool levelEnds = i + 1 == tiles.size() || tiles[i + 1].z != tile.z;
    if (levelStarts)
      if (Status begun = Exec(db, "BEGIN"); !begun) return begun;
    auto bytes = read(tile);
    if (!bytes) return FailWrap("读取瓦片 " + TileName(tile) + " 失败: ", bytes.error());
    if (bytes->empty()) return Fail("瓦片 " + TileName(tile) + " 为空");
    sqlite3_bind_int(s, 1, tile.z);
    sqlite3_bind_int64(s, 2, tile.x);
    sqlite3_bind_int64(s, 3, TmsRow(tile));
    // The blob is bound without a copy, because bytes stays alive until the step has run.
    sqlite3_bind_blob64(s, 4, bytes->data(), bytes->size(), SQLITE_STATIC);
    const int stepped = sqlite3_step(s);
    // Reset and clearing happen before the result is checked, so the statement is ready for the
    // next tile and holds no pointer into bytes that is about to go away.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (stepped != SQLITE_DONE) return Fail(SqliteError(db));
    if (levelEnds)
      if (Status committed = Exec(db, "COMMIT"); !committed) return committed;
    // Progress counts tiles inserted so far, starting at 1.
    ++done;
    if (options.progress) options.progress(done);
  }
  return Ok();
}

// Creates `path`, failing when it exists: the file is ours to remove from
// then on.
Status CreateExclusive(const std::string& path) {
  util::ScopedFd fd(util::sys::OpenFd(path, util::sys::kWrite | util::sys::kCreate | util::sys::kExclusive));
  if (fd.get() < 0) return Fail(errno == EEXIST ? "文件已存在" : "open: " + util::ErrnoText(errno));
  if (fd.Close() != 0) return Fail("close: " + util::ErrnoText(errno));
  return Ok();
}

Status Write(const std::string& path, const TilesetInfo& info, std::vector<TileRef> tiles,
             const ReadTile& read, const WriteOptions& options, bool& stopped) {
  if (Status s = CheckTiles(info, tiles); !s) return s;
  tiles = InIndexOrder(std::move(tiles));
  // Sorting puts equal positions side by side, so one pass finds a repeated tile before any file
  // exists.
  if (auto twice = std::adjacent_find(tiles.begin(), tiles.end()); twice != tiles.end())
    return Fail("瓦片 " + TileName(*twice) + " 重复");

  // The guard is set only after this, so a file that already existed fails here and is never
  // removed.
  if (Status s = CreateExclusive(path); !s) return s;
  RemoveUnlessKept guard(path);
  auto db = OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) return Fail(db.error());
  // A fresh file that the caller renames into place only when it is whole:
  // a journal and forced writes would buy nothing.
  if (Status s = Exec(db->get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"); !s) return s;
  if (Status s = Exec(db->get(), kSchema); !s) return s;
  if (Status s = WriteMetadata(db->get(), info); !s) return s;
  if (Status s = WriteTiles(db->get(), tiles, read, options, stopped); !s) return s;
  // The close is checked before Keep, so a failed final close still removes the file.
  if (Status s = CloseSqlite(std::move(*db)); !s) return s;
  guard.Keep();
  return Ok();
}

}  // namespace

// Only true failures get the path prefix; a stop's error passes through exactly as the caller's
// WriteOptions made it.
Status WriteMbtiles(const std::string& path, const TilesetInfo& info, std::vector<TileRef> tiles,
                    const ReadTile& read, const WriteOptions& options) {
  bool stopped = false;
  Status written = Write(path, info, std::move(tiles), read, options, stopped);
  if (written || stopped) return written;
  return FailWrap("写入 MBTiles 文件失败: " + path + ": ", written.error());
}

}  // namespace velto::archive
