// The progress record of a cut, as saved in tasks/<id>/progress.json and
// answered by GetTaskProgress. JSON keys, in field order: taskId, step,
// percent, titleTotal, startTime, lastUpdate, msg, logs, and in the answer
// only, interrupted. Plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::models {

// A clock reading; nullopt is the unset time (0001-01-01T00:00:00Z).
using ProgressTime = std::optional<std::chrono::system_clock::time_point>;

struct TaskProgress {
  int64_t TaskID = 0;
  std::string Step;  // milestone name; "error" after a failure
  double Percent = 0;
  int64_t TileTotal = 0;  // tiles produced; 0 until counted
  ProgressTime StartTime;
  ProgressTime LastUpdate;
  std::string Msg;  // the failure message for step "error"
  // Never stored (saved as null); filled when read with the task's log
  // lines. Empty travels as null.
  std::vector<std::string> Logs;
  // Never stored; true in an answer whose saved record named a running step
  // of a cut that no process runs any more (Step then reads "error").
  bool Interrupted = false;

  bool operator==(const TaskProgress&) const = default;
};

}  // namespace velto::models
