/*
 * Builds every path from the working root or from a given output or cache folder by joining parts
 * one at a time. Each call recomputes the root, so nothing is cached between calls. Tile paths are
 * written by TilePath for three folder layouts and read back by ParseTilePath, which accepts only
 * the spellings TilePath produces. Archive names come from a map name cleaned into a file-name
 * stem, with room kept for the temporary ".<id>.part" suffix.
 */
#include "util/paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "util/working_root.h"
#include "util/utf8_path.h"

namespace velto::util::paths {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::string& dir, const std::string& name) {
  return util::PathUtf8(util::Utf8Path(dir) / util::Utf8Path(name));
}

// Plain decimal with a "-" for negatives, no padding, which is the form ParseTileNumber reads back
// for non-negative values.
std::string Num(int64_t v) { return std::to_string(v); }

}  // namespace

// Ends the process with status 1 after printing the root's error to standard error, so no caller
// ever receives an empty or guessed root.
std::string WorkingRoot() {
  auto root = CurrentWorkingRoot();
  if (!root) {
    // Start-up checks the root before anything else, so only a program
    // that skipped that check gets here; no path is better than a wrong one.
    std::fprintf(stderr, "%s\n", root.error().message().c_str());
    std::exit(1);
  }
  return root->Path;
}

std::string TasksDir() { return Join(WorkingRoot(), "tasks"); }
std::string TaskDir(int64_t id) { return Join(TasksDir(), Num(id)); }
std::string TaskConfigPath(int64_t id) { return Join(TaskDir(id), "config.ini"); }
std::string TaskProgressPath(int64_t id) { return Join(TaskDir(id), "progress.json"); }

std::string LogsDir() { return Join(WorkingRoot(), "logs"); }
std::string AppLogsDir() { return Join(LogsDir(), "main"); }
std::string TaskLogsDir() { return Join(LogsDir(), "tasks"); }
std::string TaskLogPath(int64_t id) { return Join(TaskLogsDir(), Num(id) + ".log"); }

std::string CacheDir() { return Join(WorkingRoot(), "cache"); }
std::string CutLockPath() { return Join(WorkingRoot(), "cut.lock"); }
std::string TaskCacheDir(int64_t id) { return Join(CacheDir(), Num(id)); }
std::string CutJournalPath(const std::string& cacheDir) { return Join(cacheDir, "journal.json"); }
std::string SettingsPath() { return Join(WorkingRoot(), "settings.ini"); }

std::string PreTileLevelDir(const std::string& cacheDir, int64_t level) {
  return Join(cacheDir, Num(level));
}
std::string PreTilePath(const std::string& cacheDir, int64_t level, int64_t row, int64_t col) {
  return Join(PreTileLevelDir(cacheDir, level), Num(row) + "-" + Num(col) + ".vpt");
}

std::string TilesDir(const std::string& outputDir) {
  return Join(outputDir, std::string(kTilesDirName));
}
std::string TileLevelDir(const std::string& outputDir, int64_t level) {
  return Join(TilesDir(outputDir), Num(level));
}
std::string TileFileDir(const std::string& outputDir, int64_t level, int64_t x,
                        FolderLayout layout) {
  if (layout == FolderLayout::kXy) return TileLevelDir(outputDir, level);
  return Join(TileLevelDir(outputDir, level), Num(x));
}
std::string TilePath(const std::string& outputDir, int64_t level, int64_t x, int64_t y,
                     std::string_view ext, FolderLayout layout) {
  const std::string dot = "." + std::string(ext);
  switch (layout) {
    case FolderLayout::kXyz:
      return Join(TileFileDir(outputDir, level, x, layout), Num(y) + dot);
    case FolderLayout::kTms:
      // The row is counted from the south: at level 3 (8 rows), y = 2 is written as 8 - 1 - 2 = 5,
      // giving "<z>/<x>/5.<ext>".
      return Join(TileFileDir(outputDir, level, x, layout), Num((int64_t{1} << level) - 1 - y) + dot);
    case FolderLayout::kXy:
      break;
  }
  // kXy keeps every tile of a level in one folder: level 3, x 4, y 5, "png" gives tiles/3/4_5.png.
  return Join(TileLevelDir(outputDir, level), Num(x) + "_" + Num(y) + dot);
}
std::string TileUrlTemplate(FolderLayout layout, std::string_view ext) {
  const std::string base = std::string(kTilesDirName) + "/{z}/{x}";
  // "_" for kXy, otherwise "/": kXyz with "png" gives "tiles/{z}/{x}/{y}.png".
  return base + (layout == FolderLayout::kXy ? "_" : "/") + "{y}." + std::string(ext);
}
std::string PreviewPagePath(const std::string& outputDir) {
  return Join(outputDir, std::string(kPreviewPageName));
}
std::string TileJsonPath(const std::string& outputDir) {
  return Join(outputDir, std::string(kTileJsonName));
}
std::string OutputProgressPath(const std::string& outputDir) {
  return Join(outputDir, "progress.json");
}
std::string StagingBase(const std::string& outputDir, int64_t id) {
  return Join(outputDir, std::string(kTilesDirName) + "." + Num(id) + ".part");
}
std::string PreviewPagePartPath(const std::string& outputDir, int64_t id) {
  return Join(outputDir, std::string(kPreviewPageName) + "." + Num(id) + ".part");
}
std::string TileJsonPartPath(const std::string& outputDir, int64_t id) {
  return Join(outputDir, std::string(kTileJsonName) + "." + Num(id) + ".part");
}
std::string OldTilesDir(const std::string& outputDir, int64_t id) {
  return Join(outputDir, std::string(kTilesDirName) + "." + Num(id) + ".old");
}

namespace {

// A decimal number as TilePath writes one.
std::optional<int64_t> ParseTileNumber(std::string_view text) {
  // Refusing leading zeros gives each number one spelling ("05" is no tile). Capping at 18 digits
  // keeps v * 10 + digit below 2^63 (about 9.22e18), so the loop cannot overflow.
  if (text.empty() || (text.size() > 1 && text[0] == '0') || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return v;
}

}  // namespace

std::optional<ParsedTilePath> ParseTilePath(std::string_view path, FolderLayout layout) {
  // The deepest level of a web map's tile pyramid.
  constexpr int64_t kMaxZoom = 30;
  // The first slash or backslash splits z from the rest: "3/4_5.png" gives z "3" and name
  // "4_5.png"; for kXyz "3/4/5.png" the name is "4/5.png".
  const size_t slash = path.find_first_of("/\\");
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = path.substr(slash + 1);
  // kXy: "<x>_<y>.<ext>"; kXyz and kTms: "<x>/<y>.<ext>".
  const size_t sep = layout == FolderLayout::kXy ? name.find('_') : name.find_first_of("/\\");
  // The first dot starts the extension, so "4_5.tar.png" leaves "tar.png", which the character
  // check refuses.
  const size_t dot = name.find('.');
  // A separator after the dot, as in "4.5_6", means no valid x and y, so the path is refused.
  if (sep == std::string_view::npos || dot == std::string_view::npos || sep > dot) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string_view::npos)
    return std::nullopt;
  const auto z = ParseTileNumber(path.substr(0, slash));
  const auto x = ParseTileNumber(name.substr(0, sep));
  const auto y = ParseTileNumber(name.substr(sep + 1, dot - sep - 1));
  // Capping z at 30 also keeps the shift below within int64_t.
  if (!z || !x || !y || *z > kMaxZoom) return std::nullopt;
  const int64_t side = int64_t{1} << *z;
  if (*x >= side || *y >= side) return std::nullopt;
  // A kTms file's row is turned back into the XYZ y: at z = 3, row 5 gives 8 - 1 - 5 = 2.
  const int64_t row = layout == FolderLayout::kTms ? side - 1 - *y : *y;
  return ParsedTilePath{.Z = *z, .X = *x, .Y = row, .Ext = std::string(ext)};
}

std::string ArchiveStoreDataPath(const std::string& cacheDir) { return Join(cacheDir, "tiles.data"); }
std::string ArchiveStoreIndexPath(const std::string& cacheDir) { return Join(cacheDir, "tiles.index"); }


std::string ArchiveFileStem(const std::string& mapName) {
  std::string stem;
  stem.reserve(mapName.size());
  // Bytes from 0x80 up are kept as they are, so UTF-8 characters pass through untouched.
  for (unsigned char ch : mapName) {
    const bool forbidden = ch < 0x20 || ch == 0x7f ||
                           std::string_view("/\\:*?\"<>|").find(static_cast<char>(ch)) !=
                               std::string_view::npos;
    stem.push_back(forbidden ? '_' : static_cast<char>(ch));
  }
  // Dots and spaces are trimmed from both ends only: "..a b.." becomes "a b", and "a/b:c" becomes
  // "a_b_c". A name of only dots and spaces, or an empty one, becomes "tiles".
  const size_t first = stem.find_first_not_of(". ");
  if (first == std::string::npos) return "tiles";
  const size_t last = stem.find_last_not_of(". ");
  return stem.substr(first, last - first + 1);
}

std::string ArchivePath(const std::string& outputDir, const std::string& mapName,
                        std::string_view ext) {
  return Join(outputDir, ArchiveFileStem(mapName) + "." + std::string(ext));
}

// The suffix is appended to the whole final path, so the part file lies in the same folder as the
// archive.
std::string ArchivePartPath(const std::string& finalPath, int64_t taskId) {
  return finalPath + "." + Num(taskId) + ".part";
}

size_t MaxArchiveStemBytes(std::string_view ext) {
  constexpr size_t kNameBytes = 255;
  // "." + the longest id (int64_t's 19 digits) + ".part"
  constexpr size_t kPartSuffix = 1 + 19 + 5;
  const size_t taken = 1 + ext.size() + kPartSuffix;
  // For "mbtiles" the name takes 1 + 7 + 25 = 33 bytes, which leaves 222 bytes for the stem. An
  // extension of 229 bytes or more leaves 0.
  return taken < kNameBytes ? kNameBytes - taken : 0;
}

}  // namespace velto::util::paths
