// The records the task store, the pipeline and the front end pass around.
// Plain values: copy freely; no behaviour of their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velto::models {

// The pre-tile grid of one level.
struct PreTilesInfo {
  int64_t Level = 0;
  int64_t MaxRow = 0;
  int64_t MaxCol = 0;
  int64_t PreImageLevel = 0;  // level the final tiles of this level are cut from
  int64_t AllWidth = 0;       // top level only
  int64_t AllHeight = 0;      // top level only

  bool operator==(const PreTilesInfo&) const = default;
};

// One source image of the mosaic.
struct ImageInfo {
  std::string Name;  // e.g. 2-3.png
  std::string Path;  // source folder joined with Name
  int64_t Row = 0;   // 1-based
  int64_t Col = 0;   // 1-based
  int64_t Width = 0;
  int64_t Height = 0;

  bool operator==(const ImageInfo&) const = default;
};

inline constexpr const char* kOutputFolder = "folder";
inline constexpr const char* kOutputMbtiles = "mbtiles";
inline constexpr const char* kOutputPmtiles = "pmtiles";
inline constexpr const char* kTilePng = "png";
inline constexpr const char* kTileWebp = "webp";

// The record of one map. Field order is the order of the JSON keys and of
// the keys in config.ini.
struct TaskConfig {
  std::string Name;
  double StartLng = 0;
  double StartLat = 0;
  int64_t OriginalLevel = 0;
  std::string SourcePath;
  std::string OutputPath;
  std::string CoordinateSystem;
  bool Compress = false;
  int64_t Id = 0;
  int64_t TileSize = 0;
  int64_t TileZoom = 0;
  int64_t MinLevel = 0;
  std::string CachePath;
  int64_t PreCutSize = 0;
  // Absent tables travel as JSON null; they are never stored in config.ini.
  std::optional<std::map<int64_t, PreTilesInfo>> PreLevelTilesInfo;
  std::optional<std::map<std::string, ImageInfo>> SourceImages;
  int64_t SourceImagesRow = 0;
  int64_t SourceImagesCol = 0;
  int64_t AllWidth = 0;
  int64_t AllHeight = 0;
  // Where the tiles go: kOutputFolder (tiles/<z>/<x>_<y>.<ext> beside
  // demo.html), kOutputMbtiles or kOutputPmtiles (<name>.mbtiles /
  // <name>.pmtiles in the output folder).
  std::string OutputFormat = kOutputFolder;
  // How each tile is encoded: kTilePng or kTileWebp.
  std::string TileFormat = kTilePng;
  // WebP tiles: 0 lossless, 1..100 the lossy quality.
  int64_t WebpQuality = 0;

  bool operator==(const TaskConfig&) const = default;
};

}  // namespace velto::models
