// What every stage of a cut is given: the saved settings and the plan
// (both read only), a sink for the stage's progress, the stop flag and the
// journal of finished work (cut_journal.h): a stage skips the units the
// journal names and records each unit it finishes.
//
// A stage reports how far it is in units of its own work (done of total:
// levels cut, folders compressed); the job maps that onto the stage's band
// of the overall percent, in one place (progress_bands.h). The stop flag is
// checked between units of work; a stage that sees it set returns early.
//
// Threads: Report may be called from any of the stage's workers; the sink
// serialises. StopRequested asks the cut's stop token (any thread).
#pragma once

#include <cstdint>
#include <stop_token>

#include "logic/cut_plan.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// What a stage returns when it has seen the stop request: an error of kind
// kStopped (Error::IsStopped), whose text is the log's line.
inline constexpr const char* kCutStoppedMessage = "切图已停止";
inline Error CutStopped() { return Error(kCutStoppedMessage, ErrorKind::kStopped); }

class CutJournal;
class TileSink;

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // `done` of `total` units of the stage's work are finished (total 0 when
  // not known in advance).
  virtual void Report(int64_t done, int64_t total) = 0;
};

struct StageContext {
  const models::TaskConfig& settings;
  const CutPlan& plan;
  ProgressSink* progress = nullptr;         // none: reports are dropped
  std::stop_token stop;                     // none: never stopped
  CutJournal* journal = nullptr;            // none: nothing reused or recorded
  TileSink* tiles = nullptr;                // where final cutting puts its tiles

  void Report(int64_t done, int64_t total) const {
    if (progress != nullptr) progress->Report(done, total);
  }
  bool StopRequested() const { return stop.stop_requested(); }
};

}  // namespace velto::logic
