// Application and task logs under <working root>/logs.
//
// One application log per local day (logs/main/<yyyy-mm-dd>.log) and one log
// per task (logs/tasks/<id>.log). Every entry is one line: the local time
// "yyyy-mm-dd hh:mm:ss", a TAB, the message exactly as passed, LF. Each log
// file is moved aside at 100 MiB (see rotating_writer.h).
//
// Start-up creates the folders and the application logger and starts the
// daily-switch thread, which every 600 seconds moves the application log to
// the new date's file when the date has changed. That thread and the
// writers' maintenance threads are stopped and joined at process exit.
// All functions may be called from any thread at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "util/result.h"

namespace velto::log {

// Start-up: makes logs and logs/main, the first application logger and the
// daily-switch thread. Ends the process on failure.
void Init();

// Start-up that returns the failure instead of ending the process
// ("初始化日志目录失败: ...", "创建全局日志目录失败: ...",
// "初始化默认日志器失败: ..."): under the working root as it is now (tests
// point VELTO_SLICE_HOME at a folder of their own first). A previous
// start-up is shut down first.
Status Start();

// Stops the daily switch and drops every logger: back to the state before
// start-up (tests). Until the next start-up, application entries are dropped
// and task logs go to the working root's logs/tasks.
void Shutdown();

// Stops the daily switch and the log files' maintenance threads, as happens
// at process exit anyway; entries are still written afterwards. The program
// entry calls it before returning, so that no thread is joined while the C
// runtime runs its exit handlers: on Windows it holds a lock then that a
// thread may need to finish.
void StopThreads();

// taskId <= 0: application log only. taskId > 0: the task's log, and with
// toApp also the application log as "TaskId <id> <message>". toConsole also
// writes the message alone to the console. Each entry of `lines` follows as
// an entry of its own, routed alike.
void Info(int64_t taskId, std::string_view message, const std::vector<std::string>& lines = {},
          bool toConsole = false, bool toApp = false);
// Same routing as Info; `lines` is not written.
void Error(int64_t taskId, std::string_view message, const std::vector<std::string>& lines = {},
           bool toConsole = false, bool toApp = false);

// The logger of a task, made on first use (which creates logs/tasks and an
// empty <id>.log); the application logger (null before start-up) for an id
// below 1. Fails with "创建任务目录失败: ..." or "创建日志文件失败: ...";
// Info and Error then report that failure on standard error and write
// nothing for the entry, so a caller that must not run without its log
// calls Task first.
Result<std::shared_ptr<Logger>> Task(int64_t taskId);

// Drops the task's logger; a later entry opens the file again and appends.
void CloseTaskLogger(int64_t taskId);
// Empties the task's log (and removes its backups) for a new run.
void ResetTaskLogger(int64_t taskId);

}  // namespace velto::log
