// Starting, stopping and deleting cuts: what the bound operations, the
// command line, the window and browser mode call. A cut itself is a CutRun
// (cut_run.h); which cut runs, and its stop, is the process's CutRegistry
// (cut_registry.h).
//
// One cut runs per process at a time, whatever the map: a second call while
// one runs is refused at once and touches nothing. A cut runs on the
// calling thread and returns when it has ended.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace velto::logic {

// Runs the cut of task `taskId`. The error of a failing stage is returned
// unchanged (the log and the progress record carry it with the stage's
// prefix).
Status StartCutTiles(int64_t taskId);

// Stops the running cut of task `taskId` and returns once it has ended;
// fails with "该地图没有正在进行的切图" when that map is not cutting in this
// process.
Status StopCutTiles(int64_t taskId);
// Asks the running cut of task `taskId` to stop and returns at once (a
// signal handler's thread, which must stay free for a second signal);
// false when that map is not cutting here.
bool RequestStopCut(int64_t taskId);
// Stops whatever cut runs in this process and waits for it to end (quitting,
// a stop signal); false when none runs.
bool StopAnyCut();

// Deletes a map (task::Delete): a cut of it running here is stopped first,
// and the cache a stopped cut kept for it is removed after, with what it
// staged in the output folder. A cut of it running in another process
// (it holds the working root's cut lock) is not stopped: the map is kept,
// with "该地图正在切图，请先停止切图".
Status DeleteMap(int64_t taskId);

// True while a cut job runs in this process.
bool CutRunning();
// The id of the task whose cut runs, or 0.
int64_t RunningCutTaskId();

}  // namespace velto::logic
