// SQLite connections and statements as owned values, and the library's
// error text, for the MBTiles writer and reader.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "util/result.h"

namespace velto::archive {

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteClose>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// Opens `path` with sqlite3_open_v2's `flags`.
Result<SqliteDb> OpenSqlite(const std::string& path, int flags);
Result<SqliteStatement> Prepare(sqlite3* db, const char* sql);
// Runs statements without parameters.
Status Exec(sqlite3* db, const char* sql);
// Closes the connection now (its statements finalized first) and says
// whether everything reached the file.
Status CloseSqlite(SqliteDb db);
// The connection's last error text.
std::string SqliteError(sqlite3* db);

}  // namespace velto::archive
