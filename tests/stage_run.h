// A stage of the cut run on its own in a test: many fixtures describe a cut
// the way the map's record can hold it (folders, sizes, the level table in
// one TaskConfig); StageRun splits that into the saved settings and the
// plan a stage is given, and hands out the context.
#pragma once

#include "logic/cut_plan.h"
#include "logic/stage_context.h"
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
  return plan;
}

struct StageRun {
  explicit StageRun(const models::TaskConfig& config, logic::ProgressSink* sink = nullptr,
                    const std::atomic<bool>* stop = nullptr)
      : Settings(config), Plan(PlanOf(config)), Progress(sink), StopFlag(stop) {}
  StageRun(const StageRun&) = delete;
  StageRun& operator=(const StageRun&) = delete;

  logic::StageContext ctx() const {
    return {.settings = Settings, .plan = Plan, .progress = Progress, .stop = StopFlag};
  }
  operator logic::StageContext() const { return ctx(); }  // NOLINT: a run is its context

  models::TaskConfig Settings;
  logic::CutPlan Plan;
  logic::ProgressSink* Progress;
  const std::atomic<bool>* StopFlag;
};

}  // namespace velto::testutil
