// One cut of one map: validation of the source grid, row sampling, the
// downscale pyramid, final tile cutting, compression or counting, the
// archive, the preview page and the swap that publishes the result, with
// every step in the map's log and progress record.
//
// A CutRun owns what the cut works with: the saved settings (read only,
// their two folder paths cleaned), the plan that grows between the stages,
// the progress record, the journal of finished work, the stop token of the
// registry's claim (cut_registry.h) and the tile sink every tile goes to
// (tile_sink.h: a folder, or an archive's part store). Every stage gets
// them through a StageContext and returns what it made; only the run writes
// the plan. The count, the summary and the archive come from the sink's
// record.
//
// How a cut ends: finished ("已完成", the result published), stopped
// ("已停止", an error of kind kStopped; what was written stays for the next
// cut to resume), or failed ("error" with the stage's line; the journal
// stays, so the next cut resumes from where this one was).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "logic/cut_journal.h"
#include "logic/cut_plan.h"
#include "logic/pack_tiles.h"
#include "logic/progress_bands.h"
#include "logic/stage_context.h"
#include "logic/tile_sink.h"
#include "models/task_config.h"
#include "models/task_progress.h"
#include "util/result.h"
#include "util/time_format.h"

namespace velto::logic {

class CutRun {
 public:
  CutRun(models::TaskConfig settings, util::TimePoint start, std::stop_token stop);

  // Runs the cut on the calling thread and returns when it has ended. The
  // error of a failing stage is returned unchanged (the log and the record
  // carry it with the stage's prefix).
  Status Run();

 private:
  int64_t Id() const { return settings_.Id; }
  // Announcement: task log, console and application log.
  void Log(const std::string& msg);
  // Task log only.
  void LogTask(const std::string& msg, const std::vector<std::string>& lines = {});
  Error Failed(const std::string& format, const Error& err);
  Error Stopped();
  StageContext Context(ProgressSink* progress = nullptr);
  bool StopRequested() const { return stop_.stop_requested(); }

  // The stages, in order; each fails with the error Run returns.
  Status Prepare();
  Status SampleRows();
  Status Downscale();
  Status CutTiles();
  Status TakeStock();
  Status PackArchive(models::CutSummary& summary);
  Status Finish(models::CutSummary summary);

  Status PlanLevels();
  Status RenderPreview();
  Status Preflight() const;
  Status CheckDiskSpace() const;
  Status OpenJournal();
  Status OpenSink(bool resumed);
  models::CutSummary Summarize() const;

  models::TaskConfig settings_;
  CutPlan plan_;
  util::TimePoint start_;
  std::stop_token stop_;
  CutProgress progress_;
  CutJournal journal_;
  std::string journalWhy_;  // why an earlier journal was not resumed ("": none)
  std::unique_ptr<TileSink> sink_;
  SinkRecord record_;                   // what the sink holds after final cutting
  std::optional<PackedArchive> packed_;  // the archive, until it is published
  int64_t cut_ = 0;                     // tiles final cutting wrote and reused
  int64_t count_ = 0;                   // tiles the sink holds after it
};

// Makes sure the map's cache folder, <working root>/cache/<id>, exists and
// returns its path.
Result<std::string> EnsureCacheDir(int64_t taskId);

}  // namespace velto::logic
