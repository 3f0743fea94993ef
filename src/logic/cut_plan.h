// The records of one cut, apart from the map's saved settings.
//
// A cut works from two things: the settings the user saved (TaskConfig, as
// stored; the job only cleans its two folder paths) and the plan, what the
// job decided and measured for this run. The plan grows between the
// stages, as the job takes in what each stage returns: the source grid
// after validation, the top level's extent after row sampling, every
// level's extent after the downscale pyramid. A stage gets both as const
// (through StageContext) and returns what it made; only the job writes the
// plan.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logic/written_levels.h"
#include "models/task_config.h"

namespace velto::logic {

// Key "<row>-<col>" in decimal without leading zeros (e.g. 3-12) → image.
using SourceImageTable = std::map<std::string, models::ImageInfo>;
// Level → the extent of its pre-tile grid.
using LevelTable = std::map<int64_t, models::PreTilesInfo>;

// What validation measured of the source folder.
struct SourceGrid {
  SourceImageTable Images;
  int64_t MaxRow = 0;
  int64_t MaxCol = 0;
};

struct CutPlan {
  // Where the cut reads and writes: the saved folders, cleaned, and the
  // working root's cache.
  std::string SourceDir;
  std::string OutputDir;
  std::string CacheDir;
  // Pre-tile side in pixels (1000), and the tile side of a level cut from
  // its own pre-tiles (256).
  int64_t PreTileSize = 1000;
  int64_t TileSize = 256;
  // Where a folder cut's sink writes `tiles/<z>/<x>_<y>.<TileExt>`: the
  // staging folder (empty: the output folder). An archive cut's sink keeps
  // its tiles in the cache's part store.
  std::string TilesBase;
  std::string TileExt = "png";

  const std::string& TileRoot() const { return TilesBase.empty() ? OutputDir : TilesBase; }

  // After validation.
  SourceGrid Grid;

  // After validation: the levels the cut writes, lowest first
  // (written_levels.h), and the lowest level of the pre-tile pyramid, the
  // one the lowest of them is cut from (which the downscale pyramid stops
  // at; the mosaic's own lowest level when the whole pyramid is written at
  // 256 px).
  std::vector<WrittenLevel> Written;
  int64_t MinLevel = 0;

  // Whether row sampling may cut the top level's tiles from the decoded
  // rows of a mosaic of one image (band_tiles.h); off only to compare the
  // two ways.
  bool TilesWhileSampling = true;
  // After row sampling: the level it cut on the way, if any, with its tiles
  // written and the sum of their TileDigest values (cut_journal.h).
  struct SampledLevelCut {
    int64_t Level = 0;
    int64_t Tiles = 0;
    uint64_t Digest = 0;
  };
  std::optional<SampledLevelCut> CutWhileSampling;

  // After row sampling: the mosaic's size at the top level.
  int64_t AllWidth = 0;
  int64_t AllHeight = 0;

  // The top level's extent after row sampling; every level's from
  // OriginalLevel down to MinLevel after the downscale pyramid.
  LevelTable Levels;
};

}  // namespace velto::logic
