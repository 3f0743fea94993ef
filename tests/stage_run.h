// A stage of the cut run on its own in a test: many fixtures describe a cut
// the way the map's record can hold it (folders, sizes, the level table in
// one TaskConfig); StageRun splits that into the saved settings and the
// plan a stage is given, and hands out the context.
#pragma once

#include <memory>
#include <stop_token>

#include "logic/cut_plan.h"
#include "logic/stage_context.h"
#include "logic/tile_sink.h"
#include "logic/written_levels.h"
#include "models/task_config.h"

namespace velto::testutil {

inline logic::CutPlan PlanOf(const models::TaskConfig& c) {
  logic::CutPlan plan;
  plan.SourceDir = c.SourcePath;
  plan.OutputDir = c.OutputPath;
  plan.CacheDir = c.CachePath;
  if (c.PreCutSize > 0) plan.PreTileSize = c.PreCutSize;
  if (c.TileSize > 0) plan.TileSize = c.TileSize;
  if (c.SourceImages) plan.Grid.Images = *c.SourceImages;
  plan.Grid.MaxRow = c.SourceImagesRow;
  plan.Grid.MaxCol = c.SourceImagesCol;
  plan.MinLevel = c.MinLevel;
  plan.AllWidth = c.AllWidth;
  plan.AllHeight = c.AllHeight;
  if (c.PreLevelTilesInfo) plan.Levels = *c.PreLevelTilesInfo;
  // Every level of the table is written.
  for (const auto& [z, level] : plan.Levels) plan.Written.push_back(logic::WrittenLevelAt(c, z));
  return plan;
}

struct StageRun {
  explicit StageRun(const models::TaskConfig& config, logic::ProgressSink* sink = nullptr,
                    std::stop_token stop = {})
      : Settings(config), Plan(PlanOf(config)), Progress(sink), StopToken(std::move(stop)) {}
  StageRun(const StageRun&) = delete;
  StageRun& operator=(const StageRun&) = delete;

  // Final cutting puts its tiles into a folder sink of the plan's tile root
  // (made at the first call, once the test has set the plan up).
  logic::StageContext ctx() const {
    if (!Tiles) Tiles = logic::MakeFolderSink(Plan.TileRoot(), Plan.TileExt, false);
    return {.settings = Settings, .plan = Plan, .progress = Progress, .stop = StopToken, .tiles = Tiles.get()};
  }
  operator logic::StageContext() const { return ctx(); }  // NOLINT: a run is its context

  models::TaskConfig Settings;
  logic::CutPlan Plan;
  logic::ProgressSink* Progress;
  std::stop_token StopToken;
  mutable std::unique_ptr<logic::TileSink> Tiles;
};

}  // namespace velto::testutil
