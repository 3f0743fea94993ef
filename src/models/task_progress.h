// The progress record of a cut, as saved in tasks/<id>/progress.json and
// answered by GetTaskProgress. JSON keys, in this order: taskId, step (the
// step's label), percent, titleTotal, startTime, lastUpdate, msg, logs,
// done, total, elapsedMs, etaMs, summary, in the answer only, interrupted,
// earlierMs (only when it is above 0), then stepCode (the step's code,
// models/cut_step.h), and in the answer only, for a step of a running cut,
// stepNumber, stepCount and stepUnit. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/cut_step.h"

namespace velto::models {

// A clock reading; nullopt is the unset time (0001-01-01T00:00:00Z).
using ProgressTime = std::optional<std::chrono::system_clock::time_point>;

// What a finished cut made, level by level (highest level first).
struct CutSummaryLevel {
  int64_t Level = 0;
  int64_t Tiles = 0;
  int64_t Bytes = 0;

  bool operator==(const CutSummaryLevel&) const = default;
};

struct CutSummary {
  std::string OutputPath;
  int64_t Tiles = 0;
  int64_t Bytes = 0;
  int64_t ElapsedMs = 0;
  std::vector<CutSummaryLevel> Levels;
  // A cut into an archive: the archive file and its size (empty and 0 for
  // a folder of tiles; the keys are then left out).
  std::string Archive;
  int64_t ArchiveBytes = 0;

  bool operator==(const CutSummary&) const = default;
};

struct TaskProgress {
  int64_t TaskID = 0;
  CutStep Step = CutStep::kNone;  // kError after a failure
  double Percent = 0;
  int64_t TileTotal = 0;  // tiles produced; 0 until counted
  ProgressTime StartTime;
  ProgressTime LastUpdate;
  std::string Msg;  // the failure message for kError
  // Never stored (saved as null); filled when read with the task's log
  // lines. Empty travels as null.
  std::vector<std::string> Logs;
  // Units of the current stage's work done and expected (0 and 0 for a
  // step without units).
  int64_t Done = 0;
  int64_t Total = 0;
  // The cut's time used: since StartTime, plus the time of the earlier
  // runs of the same cut when it resumed one (EarlierMs); and the estimate
  // of what is left (-1: not known yet).
  int64_t ElapsedMs = 0;
  int64_t EtaMs = -1;
  // On kDone only.
  std::optional<CutSummary> Summary;
  // Never stored; true in an answer whose saved record named a running step
  // of a cut that no process runs any more (Step then reads kError).
  bool Interrupted = false;
  // A resumed cut: the time its earlier runs (stopped, failed or killed)
  // spent, which ElapsedMs includes; 0 for a cut that started afresh.
  int64_t EarlierMs = 0;

  bool operator==(const TaskProgress&) const = default;
};

}  // namespace velto::models
