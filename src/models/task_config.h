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
inline constexpr const char* kTileJpeg = "jpeg";
inline constexpr const char* kDeflateStored = "stored";
inline constexpr const char* kDeflateFast = "fast";
inline constexpr const char* kDeflateSmallest = "smallest";
inline constexpr const char* kLayoutXy = "xy";    // tiles/<z>/<x>_<y>.<ext>
inline constexpr const char* kLayoutXyz = "xyz";  // tiles/<z>/<x>/<y>.<ext>
inline constexpr const char* kLayoutTms = "tms";  // tiles/<z>/<x>/<y>.<ext>, y from the south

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
  // How each tile is encoded: kTilePng, kTileWebp or kTileJpeg.
  std::string TileFormat = kTilePng;
  // WebP tiles: 0 lossless, 1..100 the lossy quality.
  int64_t WebpQuality = 0;
  // PNG tiles (palette tiles too): kDeflateStored (stored deflate blocks),
  // kDeflateFast or kDeflateSmallest; the pixels are the same.
  std::string PngDeflate = kDeflateStored;
  // JPEG tiles: the quality, 1..100.
  int64_t JpegQuality = 85;
  // JPEG tiles: the colour, RRGGBB in hex, that pixels which are not
  // opaque are laid over.
  std::string Background = "FFFFFF";
  // Folder output: kLayoutXy, kLayoutXyz or kLayoutTms. Archives have
  // their own addressing.
  std::string TileLayout = kLayoutXy;
  // Side of a published tile: 256, or 512 (a tile of level z covering what
  // 2 x 2 tiles of 256 px cover at level z + 1, so the highest level is one
  // less). Not TileSize, which the cut computes.
  int64_t TilePixels = 256;
  // The levels written, when narrower than the pyramid: 0 leaves that end
  // at the mosaic's own lowest or highest level.
  int64_t LowestLevel = 0;
  int64_t HighestLevel = 0;
  // Credit line of the published map (TileJSON, archive metadata, page).
  std::string Attribution;

  bool operator==(const TaskConfig&) const = default;
};

}  // namespace velto::models
