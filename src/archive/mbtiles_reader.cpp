/*
 * Reads MBTiles files through a read-only SQLite connection and two statements prepared once at
 * Open: a tile lookup and a metadata scan. Each query takes the reader's mutex, resets its
 * statement, binds and steps, then resets again, so a statement is not left mid-scan between
 * calls. Open treats a file as MBTiles only as far as both statements can be prepared against its
 * tables.
 */
#include <mutex>

#include "archive/mbtiles.h"
#include "archive/sqlite_handle.h"
#include "util/fs.h"

namespace velto::archive {

namespace {

// Deeper levels have rows past 64-bit integers.
constexpr int kMaxReadZoom = 62;

class SqliteReader final : public MbtilesReader {
 public:
  SqliteReader(std::string path, SqliteDb db, SqliteStatement tile, SqliteStatement metadata)
      : path_(std::move(path)),
        db_(std::move(db)),
        tile_(std::move(tile)),
        metadata_(std::move(metadata)) {}

  Result<std::map<std::string, std::string>> Metadata() const override {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = metadata_.get();
    sqlite3_reset(s);
    std::map<std::string, std::string> values;
    for (;;) {
      const int stepped = sqlite3_step(s);
      if (stepped == SQLITE_DONE) break;
      if (stepped != SQLITE_ROW) return Fail(Failure());
      // A name that appears twice keeps its last value.
      values[Text(s, 0)] = Text(s, 1);
    }
    sqlite3_reset(s);
    return values;
  }

  Result<std::optional<std::string>> Get(int z, int64_t x, int64_t y) const override {
    // A level above 62, or coordinates outside the level's grid, answer "no tile" without a query.
    // At z 2 the side is 4, so x 4 is absent.
    if (z < 0 || z > kMaxReadZoom) return std::nullopt;
    const int64_t side = int64_t{1} << z;
    if (x < 0 || y < 0 || x >= side || y >= side) return std::nullopt;
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = tile_.get();
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, z);
    sqlite3_bind_int64(s, 2, x);
    // Flips y to the stored TMS row: at z 2, y 0 is row 3.
    sqlite3_bind_int64(s, 3, side - 1 - y);
    const int stepped = sqlite3_step(s);
    std::optional<std::string> tile;
    if (stepped == SQLITE_ROW) {
      const void* data = sqlite3_column_blob(s, 0);
      const int bytes = sqlite3_column_bytes(s, 0);
      // A found row always yields a value; a null or zero-length blob gives a null pointer and
      // leaves the string empty.
      tile.emplace();
      if (data != nullptr) tile->assign(static_cast<const char*>(data), static_cast<size_t>(bytes));
    } else if (stepped != SQLITE_DONE) {
      return Fail(Failure());
    }
    sqlite3_reset(s);
    return tile;
  }

 private:
  static std::string Text(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(s, column)))
                           : std::string();
  }

  // Takes the error text first, then resets both statements so that neither stays mid-step for the
  // next caller.
  Error Failure() const {
    Error reason(SqliteError(db_.get()));
    sqlite3_reset(tile_.get());
    sqlite3_reset(metadata_.get());
    return Error::Wrap("读取 MBTiles 文件失败: " + path_ + ": ", reason);
  }

  const std::string path_;
  // Declared before the statements: they are finalized first.
  const SqliteDb db_;
  const SqliteStatement tile_;
  const SqliteStatement metadata_;
  // One statement of each kind, reused: one caller at a time.
  mutable std::mutex mutex_;
};

}  // namespace

// Goes through Metadata, so it takes the lock and scans the whole table; a failure is passed on
// unchanged.
Result<std::optional<std::string>> MbtilesReader::WrittenBy() const {
  auto metadata = Metadata();
  if (!metadata) return std::unexpected(metadata.error());
  auto found = metadata->find(kWrittenByKey);
  if (found == metadata->end()) return std::nullopt;
  return found->second;
}

Result<std::unique_ptr<MbtilesReader>> MbtilesReader::Open(const std::string& path) {
  const std::string prefix = "读取 MBTiles 文件失败: " + path + ": ";
  // SQLite would create nothing read-only, but would open a pipe or a
  // folder and fail later with a vaguer text.
  if (auto plain = util::OpenRegularFile(path); !plain) return FailWrap(prefix, plain.error());
  // Read-only, with SQLite's own full mutex on the connection in addition to the reader's lock.
  auto db = OpenSqlite(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
  if (!db) return FailWrap(prefix, db.error());
  auto tile = Prepare(db->get(),
                      "SELECT tile_data FROM tiles"
                      " WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
  // A file without these tables or columns fails to prepare and is reported as not an MBTiles
  // file.
  if (!tile) return FailWrap(prefix + "不是 MBTiles 文件: ", tile.error());
  auto metadata = Prepare(db->get(), "SELECT name, value FROM metadata");
  if (!metadata) return FailWrap(prefix + "不是 MBTiles 文件: ", metadata.error());
  return std::unique_ptr<MbtilesReader>(
      new SqliteReader(path, std::move(*db), std::move(*tile), std::move(*metadata)));
}

}  // namespace velto::archive
