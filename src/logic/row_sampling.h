// Row sampling: cuts every source image of a validated mosaic into the
// PreCutSize x PreCutSize pre-tiles of level OriginalLevel in the cache
// (cache/<level>/<row>-<col>.vpt, the cut's own raw files), and works out the mosaic's size, the
// pre-tile grid and the lowest pyramid level.
//
// Each image is decoded in bands of rows, and each band's pre-tiles are
// written before the next band is read, so memory follows the images' widths;
// at most as many images as the machine has cores are worked on at once.
// With fewer images than cores, a worker of each image writes a band's
// pre-tiles while the image's next band is decoded (the codecs are
// sequential), and when every image is sampled in this run it also hands
// each pre-tile to the pyramid builder (pyramid_builder.h): for a mosaic of
// one image the builder makes every level below as the rows stream past,
// for several the level below the top (see Built). A mosaic of one image
// also has its top level's tiles cut from the bands on that worker
// (band_tiles.h), where nothing else reads the top level's pre-tiles; they
// are then not written at all (see TopCut).
// Log lines go to the task's own log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logic/cut_plan.h"
#include "logic/stage_context.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

struct RowSamplingResult {
  models::PreTilesInfo Info;  // the top level's grid
  int64_t MinLevel = 0;       // the lowest level of the pyramid
  // Levels below the top built as the pre-tiles were written, with a core
  // to spare (every level for a mosaic of one image, the level below the
  // top for several; none when images were reused), recorded in the journal
  // too; the downscale pyramid takes them as they are.
  LevelTable Built;
  // The top level's tiles, when they were cut from the decoded rows
  // (band_tiles.h) and recorded in the journal as cut.
  std::optional<CutPlan::SampledLevelCut> TopCut;
};

// Where each source image's pre-tiles lie on the top level's grid: rows
// StartRow .. StartRow + NumRows - 1 and columns StartCol .. StartCol +
// NumCols - 1 (from 1).
struct ImagePlacement {
  std::string Key;  // "<row>-<col>"
  models::ImageInfo Image;
  int64_t StartCol = 0;
  int64_t StartRow = 0;
  int64_t NumCols = 0;
  int64_t NumRows = 0;
};

// The top level's pre-tile grid of a source grid, laid out before anything
// is sampled: every image's place, the grid's record (Level = topLevel, the
// mosaic's size) and the lowest level of the pyramid. Fails with
// "未找到图片信息: <key>" for a hole in the grid.
struct PreTileLayout {
  std::vector<ImagePlacement> Images;  // row by row, left to right
  models::PreTilesInfo Top;
  int64_t MinLevel = 0;
};
Result<PreTileLayout> LayOutPreTiles(const SourceGrid& grid, int64_t preTileSize, int64_t topLevel);

// The stage: samples every image of the plan's source grid into the
// plan's cache (a pyramid built on the way goes no lower than the plan's
// MinLevel, when that is above the mosaic's lowest level), skipping the images the journal names as sampled (one log
// line counts the pre-tiles reused) and recording each image it finishes.
// It reports pre-tiles written of the top level's pre-tiles. The first
// failing image's error is the stage's error; an image whose size is no
// longer the one validation measured fails, naming it ("图片 2-2.png 在切图
// 过程中被修改：验证时尺寸为 2000x2000，现在为 500x700").
Result<RowSamplingResult> PreprocessSourceImage(const StageContext& ctx);

}  // namespace velto::logic
