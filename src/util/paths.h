// The working root and every path the program derives from it, in one
// place: the tasks, logs and cache folders, the cut lock, the settings
// file, and the layouts of the cache (pre-tiles) and of an output folder
// (tiles and the preview page). Nothing else builds these paths by hand.
//
// The working root is chosen by util/working_root.h ($VELTO_SLICE_HOME, the
// program's own folder, or the user's data folder); a test that points
// VELTO_SLICE_HOME elsewhere moves every path with it.
// Functions of their arguments and the working root; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::util::paths {

// The working root's path; ends the process, saying why, when there is none
// (start-up checks that first: app/startup.h).
std::string WorkingRoot();

// <root>/tasks, <root>/tasks/<id>, and the two files of a task folder.
std::string TasksDir();
std::string TaskDir(int64_t id);
std::string TaskConfigPath(int64_t id);    // config.ini
std::string TaskProgressPath(int64_t id);  // progress.json

// <root>/logs, its daily application logs and the task logs.
std::string LogsDir();
std::string AppLogsDir();                // logs/main
std::string TaskLogsDir();               // logs/tasks
std::string TaskLogPath(int64_t id);     // logs/tasks/<id>.log

// <root>/cache, where a cut keeps its pre-tiles, and the lock that keeps
// one cut per working root (beside the cache, which a finished cut
// removes); <root>/cache/<id>, the cache of map `id`'s cut, and its journal
// <cache>/journal.json (logic/cut_journal.h).
std::string CacheDir();
std::string CutLockPath();
// <root>/cache/<id>: one map's cache, and its journal.
std::string TaskCacheDir(int64_t id);
std::string CutJournalPath(const std::string& cacheDir);

// <root>/settings.ini: what the user sets once for every map (task/app_settings.h).
std::string SettingsPath();

// Cache layout: <cache>/<level>/<row>-<col>.vpt, row and column from 1 (the
// cut's own raw pre-tile files, logic/pretile_file.h).
std::string PreTileLevelDir(const std::string& cacheDir, int64_t level);
std::string PreTilePath(const std::string& cacheDir, int64_t level, int64_t row, int64_t col);

// Output layout: <output>/tiles/<tile path>.<ext> (png, webp or jpg) and
// <output>/demo.html.
// The tile path follows the folder's layout:
// - kXy (the default): <z>/<x>_<y>
// - kXyz: <z>/<x>/<y>
// - kTms: <z>/<x>/<row> with the row counted from the south,
//   row = 2^z - 1 - y.
// x and y are always the XYZ grid's (y from the north); only the names
// differ. The two names are also the preview server's addresses
// (/demo.html, /tiles/...), a folder's tiles served where its files are.
enum class FolderLayout { kXy, kXyz, kTms };
inline constexpr std::string_view kTilesDirName = "tiles";
inline constexpr std::string_view kPreviewPageName = "demo.html";
std::string TilesDir(const std::string& outputDir);
std::string TileLevelDir(const std::string& outputDir, int64_t level);
// The folder a tile's file lies in: the level's (kXy), or its column's.
std::string TileFileDir(const std::string& outputDir, int64_t level, int64_t x,
                        FolderLayout layout);
std::string TilePath(const std::string& outputDir, int64_t level, int64_t x, int64_t y,
                     std::string_view ext = "png", FolderLayout layout = FolderLayout::kXy);
// The address of a folder's tiles relative to the output folder, as web
// maps take a template: "tiles/{z}/{x}_{y}.<ext>" (kXy), or
// "tiles/{z}/{x}/{y}.<ext>" (kXyz and kTms; a kTms folder's {y} is the row
// from the south, which a reader is told by the scheme "tms").
std::string TileUrlTemplate(FolderLayout layout, std::string_view ext);
std::string PreviewPagePath(const std::string& outputDir);
// <output>/tiles.json: the TileJSON description of the result, beside
// demo.html (logic/tile_json.h).
inline constexpr std::string_view kTileJsonName = "tiles.json";
std::string TileJsonPath(const std::string& outputDir);
// <output>/progress.json: a progress record in an output folder, which a
// cut that starts afresh removes with the rest of the earlier run's work.
std::string OutputProgressPath(const std::string& outputDir);

// Where a cut of map `id` into a folder writes until it has finished: the
// staging base <output>/tiles.<id>.part (its tiles in
// <base>/tiles/<z>/<x>_<y>.<ext>), and the preview page
// <output>/demo.html.<id>.part. The finished cut moves the last result's
// tiles aside to <output>/tiles.<id>.old while it swaps the new ones in.
std::string StagingBase(const std::string& outputDir, int64_t id);
std::string PreviewPagePartPath(const std::string& outputDir, int64_t id);
// <output>/tiles.json.<id>.part: the TileJSON written with the page.
std::string TileJsonPartPath(const std::string& outputDir, int64_t id);
std::string OldTilesDir(const std::string& outputDir, int64_t id);

// A tile's place and file extension, as a path below a tiles folder names
// them.
struct ParsedTilePath {
  int64_t Z = 0;
  int64_t X = 0;
  int64_t Y = 0;
  std::string Ext;
};
// The tile a path below a tiles folder names, as TilePath writes it for
// `layout` ("/" or "\" between the parts): decimal numbers without sign or
// leading zeros (but for 0 itself), z at most 30, x and y below 2^z, the
// extension one or more lower-case ASCII letters or digits; nullopt for any
// other path. Y is the XYZ grid's (a kTms row turned back). The caller
// checks the extension it expects.
std::optional<ParsedTilePath> ParseTilePath(std::string_view path,
                                            FolderLayout layout = FolderLayout::kXy);

// A map's name as a file name: characters not allowed in a file name on any
// of our platforms (/ \ : * ? " < > | and control characters) become "_",
// leading and trailing dots and spaces go; an empty result is "tiles". A
// name can thus never lead out of the output folder.
std::string ArchiveFileStem(const std::string& mapName);
// An archive cut's part store in its cache (logic/tile_sink.h): the tiles'
// bytes, and the index of fixed records naming them.
std::string ArchiveStoreDataPath(const std::string& cacheDir);
std::string ArchiveStoreIndexPath(const std::string& cacheDir);
// <output>/<stem>.<ext> for an archive ("mbtiles", "pmtiles") of the map.
std::string ArchivePath(const std::string& outputDir, const std::string& mapName,
                        std::string_view ext);
// <final>.<task id>.part: the temporary name an archive is written under
// beside its final one, renamed over it once complete.
std::string ArchivePartPath(const std::string& finalPath, int64_t taskId);
// The longest stem (bytes of UTF-8) whose archive "<stem>.<ext>" still has
// room for the temporary suffix of any task id (19 digits) within one file
// name of 255 bytes: Linux's NAME_MAX counts bytes, Windows allows 255
// UTF-16 units, which a UTF-8 name never has more of than bytes.
size_t MaxArchiveStemBytes(std::string_view ext);

}  // namespace velto::util::paths
