// Application and task logs under <working root>/logs.
//
// One application log per local day (logs/main/<yyyy-mm-dd>.log) and one log
// per task (logs/tasks/<id>.log). Every entry is one line: the local time
// "yyyy-mm-dd hh:mm:ss", a TAB, the message exactly as passed, LF.
// All functions may be called from any thread at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::loger {

// Start-up: makes logs and logs/main, the first application logger and the
// daily-switch thread. Ends the process on failure.
void Init();

// taskId <= 0: application log only. taskId > 0: the task's log, and with
// toApp also the application log as "TaskId <id> <message>". toConsole also
// writes the message alone to the console. Each entry of `lines` follows as
// an entry of its own, routed alike.
void Info(int64_t taskId, std::string_view message, const std::vector<std::string>& lines = {},
          bool toConsole = false, bool toApp = false);
// Same routing as Info; `lines` is not written.
void Error(int64_t taskId, std::string_view message, const std::vector<std::string>& lines = {},
           bool toConsole = false, bool toApp = false);

// Drops the task's logger; a later entry opens the file again and appends.
void CloseTaskLogger(int64_t taskId);
// Empties the task's log (and removes its backups) for a new run.
void ResetTaskLogger(int64_t taskId);

}  // namespace velto::loger
