/*
 * Opens, runs and closes SQLite through owned handles, and turns the library's failures into
 * Result errors carrying its message.
 */
#include "archive/sqlite_handle.h"

namespace velto::archive {

std::string SqliteError(sqlite3* db) {
  // sqlite3_open_v2 can leave the handle null when it runs out of memory.
  return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

Result<SqliteDb> OpenSqlite(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is owned before the code is checked, so a failed open is still closed.
  SqliteDb db(raw);
  if (code != SQLITE_OK) return Fail(SqliteError(raw));
  return db;
}

Result<SqliteStatement> Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return Fail(SqliteError(db));
  }
  return SqliteStatement(raw);
}

Status Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : SqliteError(db);
    sqlite3_free(message);
    return Fail(text);
  }
  return Ok();
}

Status CloseSqlite(SqliteDb db) {
  sqlite3* raw = db.release();
  // sqlite3_close fails while statements remain unfinalized. The error text is taken first, then
  // sqlite3_close_v2 defers the close.
  if (sqlite3_close(raw) == SQLITE_OK) return Ok();
  std::string text = SqliteError(raw);
  sqlite3_close_v2(raw);
  return Fail(text);
}

}  // namespace velto::archive
