// The progress record of a task: saved by the cut job at each milestone to
// <working root>/tasks/<id>/progress.json, read back with the task's log
// lines by GetTaskProgress.
//
// Saves go through a temporary file renamed over progress.json and are
// serialised within the process, so a reader always finds one complete
// record, the last one saved. Reads take no lock. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/task_config.h"
#include "models/task_progress.h"
#include "util/result.h"
#include "util/time_format.h"

namespace velto::logic {

// Writes `record` (Logs and Interrupted dropped, LastUpdate = now) as the
// task's progress.json. The task folder must exist (it is not created).
// Callers may ignore the result; a failed save leaves the previous record.
Status SaveTaskProgress(models::TaskProgress record);

// Writes the record {config.Id, step, percent, tileTotal, startTime, now,
// msg}, with no stage units and the time since startTime.
Status SaveTaskProgressToDisk(models::CutStep step, util::TimePoint startTime,
                              int64_t tileTotal, std::string_view msg, double percent,
                              const models::TaskConfig& config);

// What a cut's record says when the process running it ended mid-cut.
inline constexpr const char* kInterruptedCutMessage = "上次切图未完成（程序已退出），请重新切图。";

// The time a cut has left, estimated from the rate so far: -1 while it is
// too early to tell (under 2 % or under a second), 0 once it is done.
int64_t EstimateEtaMs(int64_t percent, int64_t elapsedMs);

// True for the steps of a cut still under way: every step but kNone, kDone,
// kError and kStopped (kUnknown included).
bool IsRunningStep(models::CutStep step);

// The time left as a record hands it out: rounded up to whole seconds, so
// that a cut with work left never says "预计剩余 0秒" (-1, unknown, stays).
int64_t EtaUpToSecond(int64_t etaMs);

// The saved record with Logs filled from the task's log. A record that
// names a running step while no process holds the cut lock for this task
// (the cut was killed, or the machine went down) reads as step kError
// with kInterruptedCutMessage and Interrupted set; the file is not changed.
// For a cut under way, elapsedMs and etaMs are those of the moment of
// reading, so that they move between records (a long level of tiles); the
// etaMs handed out is rounded up to whole seconds (EtaUpToSecond), and the
// command line and the page show it as given.
// The log is read before the record, so the record is never older than
// the log lines it comes with. Fails when progress.json or the log cannot
// be read, or a log line is too long; a progress.json that is not valid
// JSON reads as an empty record.
// Only plain files are read (progress.json of at most
// task::kMaxTaskFileBytes), so a pipe or device in their place fails the
// read instead of holding it.
Result<models::TaskProgress> LoadTaskProgressByID(int64_t taskId);

// What the map list shows of each map's cut: its state, from its record
// alone (the log is not read), as GetTaskProgress would tell it.
inline constexpr std::string_view kStateNever = "never";      // no record
inline constexpr std::string_view kStateCutting = "cutting";  // a running step, its cut alive
inline constexpr std::string_view kStateStopped = "stopped";  // kStopped
inline constexpr std::string_view kStateFailed = "failed";    // kError, or a cut whose process ended
inline constexpr std::string_view kStateDone = "done";        // kDone

struct TaskCutState {
  int64_t Id = 0;
  std::string State;
  // A running step whose cut no process runs any more (reads as failed).
  bool Interrupted = false;
};

// The state a record stands for; `cutHeld` tells whether a cut of its task
// holds the cut lock (see LoadTaskProgressByID).
std::string_view CutStateOf(const models::TaskProgress& record, bool cutHeld);

// The state of every map of the task store, newest first. The map whose
// cut runs in this process (`runningHere`, 0 for none) reads as cutting
// even before its first record. Reads each map's progress.json only (a
// record that cannot be read reads as never cut); fails when the tasks
// folder cannot be listed.
Result<std::vector<TaskCutState>> LoadTaskStates(int64_t runningHere);

// Every line of logs/tasks/<id>.log in file order, without its LF (and a CR
// before it); a last line without LF counts. Backups are not read. Fails
// when the file cannot be opened or read, or a line holds 65,536 bytes or
// more. An empty file gives no lines.
Result<std::vector<std::string>> LoadTaskLogLinesByID(int64_t taskId);

}  // namespace velto::logic
