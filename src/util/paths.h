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
// removes).
std::string CacheDir();
std::string CutLockPath();

// <root>/settings.ini: what the user sets once for every map (task/app_settings.h).
std::string SettingsPath();

// Cache layout: <cache>/<level>/<row>-<col>.vpt, row and column from 1 (the
// cut's own raw pre-tile files, logic/pretile_file.h).
std::string PreTileLevelDir(const std::string& cacheDir, int64_t level);
std::string PreTilePath(const std::string& cacheDir, int64_t level, int64_t row, int64_t col);

// Output layout: <output>/tiles/<z>/<x>_<y>.<ext> (png or webp) and
// <output>/demo.html. An archive cut keeps the same layout in its cache
// until the archive is written.
std::string TilesDir(const std::string& outputDir);
std::string TileLevelDir(const std::string& outputDir, int64_t level);
std::string TilePath(const std::string& outputDir, int64_t level, int64_t x, int64_t y,
                     std::string_view ext = "png");
std::string PreviewPagePath(const std::string& outputDir);

// Where a cut of map `id` into a folder writes until it has finished: the
// staging base <output>/tiles.<id>.part (its tiles in
// <base>/tiles/<z>/<x>_<y>.<ext>), and the preview page
// <output>/demo.html.<id>.part. The finished cut moves the last result's
// tiles aside to <output>/tiles.<id>.old while it swaps the new ones in.
std::string StagingBase(const std::string& outputDir, int64_t id);
std::string PreviewPagePartPath(const std::string& outputDir, int64_t id);
std::string OldTilesDir(const std::string& outputDir, int64_t id);

// The column and row a tile's file name gives ("<x>_<y>.<ext>", decimal,
// no sign, no leading zeros but for 0 itself), or nullopt for any other
// name.
struct TileName {
  int64_t X = 0;
  int64_t Y = 0;
};
std::optional<TileName> ParseTileFileName(std::string_view name, std::string_view ext);

// A map's name as a file name: characters not allowed in a file name on any
// of our platforms (/ \ : * ? " < > | and control characters) become "_",
// leading and trailing dots and spaces go; an empty result is "tiles". A
// name can thus never lead out of the output folder.
std::string ArchiveFileStem(const std::string& mapName);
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
