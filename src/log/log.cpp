#include "log/log.h"


#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "log/ticker.h"
#include "util/console.h"
#include "util/paths.h"
#include "util/fs.h"
#include "util/time_format.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::log {
namespace {

namespace fs = std::filesystem;
using LoggerPtr = std::shared_ptr<Logger>;

constexpr auto kDailySwitchPeriod = std::chrono::seconds(600);

// The package's state. It is never destroyed, so that a thread still
// logging while the process exits finds valid loggers; the threads it owns
// are stopped by ExitGuard below.
struct State {

  std::mutex rotateLock;  // serialises replacing appLogger
  std::atomic<LoggerPtr> appLogger;
  std::string appLogDate;  // under rotateLock

  std::shared_mutex taskLoggersLock;
  std::map<int64_t, LoggerPtr> taskLoggers;

  std::mutex tickerMu;  // start-up and shutdown of the daily switch
  Ticker dailySwitch;

  std::atomic<bool> exiting{false};
};

State& S() {
  static State* state = new State;
  return *state;
}

// Stops the log's threads at process exit too (when the program ends other
// than by returning from main), so that no thread outlives main.
struct ExitGuard {
  ~ExitGuard() { StopThreads(); }
} g_exitGuard;

LoggerPtr NewLogger(const std::string& path) {
  auto logger = std::make_shared<Logger>(path);
  if (S().exiting.load()) logger->writer().StopMaintenance();
  return logger;
}

// Makes a folder with its parents, new ones with 0777 less the umask.
Status MakeDirsOpen(const std::string& path) {
  std::error_code ec;
  fs::create_directories(util::Utf8Path(path), ec);
  if (ec) return Fail("mkdir " + path + ": " + ec.message());
  return Ok();
}

std::string TodayDate() { return util::FormatLocalDate(std::chrono::system_clock::now()); }

// EnsureLogsDir: makes <working root>/logs (0755) and returns its path.
Result<std::string> EnsureLogsDir() {
  std::string path = util::paths::LogsDir();
  if (auto s = util::MakeDirs(path); !s) {
    util::ConsoleLine("创建 logs 文件夹失败： " + s.error().message());
    return Fail(s.error());
  }
  util::ConsoleLine("已确认缓存目录：" + path);
  return path;
}

// CreateDailyLogger: a logger on <folder>/<today>.log; the file is opened at
// the first entry.
Result<LoggerPtr> CreateDailyLogger(const std::string& folder) {
  return NewLogger(util::PathUtf8((util::Utf8Path(folder) / (TodayDate() + ".log"))));
}

// RotateLogger: replaces the application logger with one for today.
Status RotateLogger() {
  State& s = S();
  std::lock_guard lock(s.rotateLock);
  std::string today = TodayDate();
  auto logger = CreateDailyLogger(util::paths::AppLogsDir());
  if (!logger) return Fail(logger.error());
  s.appLogger.store(std::move(*logger));
  s.appLogDate = std::move(today);
  return Ok();
}

// One tick of the daily switch.
void SwitchDayIfNeeded() {
  State& s = S();
  {
    std::lock_guard lock(s.rotateLock);
    if (TodayDate() == s.appLogDate) return;
  }
  if (RotateLogger()) {
    std::string date;
    {
      std::lock_guard lock(s.rotateLock);
      date = s.appLogDate;
    }
    util::ConsoleLine("已切换至新日期日志目录: " + date);
  }
}

void StartDailyRotation() {
  State& s = S();
  std::lock_guard lock(s.tickerMu);
  s.dailySwitch.Start(kDailySwitchPeriod, SwitchDayIfNeeded);
}

void ReportFailure(const velto::Error& e) {
  std::string report =
      util::FormatLocalDateTime(std::chrono::system_clock::now()) + " " + e.message() + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
}

// Writes one entry to the targets its flags select. When the task's logger
// cannot be made, the failure is reported and nothing is written.
void WriteEntry(int64_t taskId, std::string_view message, bool toConsole, bool toApp) {
  if (taskId > 0) {
    auto task = Task(taskId);
    if (!task) {
      ReportFailure(task.error());
      return;
    }
    (*task)->Write(message);
    if (toApp) {
      if (LoggerPtr app = S().appLogger.load())
        app->Write("TaskId " + std::to_string(taskId) + " " + std::string(message));
    }
  } else if (LoggerPtr app = S().appLogger.load()) {
    app->Write(message);
  }
  if (toConsole) util::ConsoleLine(message);
}

}  // namespace

void Init() {
  if (auto s = Start(); !s) {
    std::string text = s.error().message() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::exit(1);
  }
}

Status Start() {
  Shutdown();
  auto root = EnsureLogsDir();
  if (!root) return FailWrap("初始化日志目录失败: ", root.error());
  if (auto s = MakeDirsOpen(util::paths::AppLogsDir()); !s)
    return FailWrap("创建全局日志目录失败: ", s.error());
  if (auto s = RotateLogger(); !s) return FailWrap("初始化默认日志器失败: ", s.error());
  StartDailyRotation();
  return Ok();
}

void Shutdown() {
  State& s = S();
  {
    std::lock_guard lock(s.tickerMu);
    s.dailySwitch.Stop();
  }
  std::map<int64_t, LoggerPtr> dropped;
  {
    std::unique_lock lock(s.taskLoggersLock);
    dropped.swap(s.taskLoggers);
  }
  LoggerPtr app;
  {
    std::lock_guard lock(s.rotateLock);
    app = s.appLogger.exchange(nullptr);
    s.appLogDate.clear();
  }
}

void StopThreads() {
  State& s = S();
  s.exiting.store(true);
  {
    std::lock_guard lock(s.tickerMu);
    s.dailySwitch.Stop();
  }
  if (LoggerPtr app = s.appLogger.load()) app->writer().StopMaintenance();
  std::shared_lock lock(s.taskLoggersLock);
  for (auto& [id, logger] : s.taskLoggers) logger->writer().StopMaintenance();
}

Result<std::shared_ptr<Logger>> Task(int64_t taskId) {
  State& s = S();
  if (taskId < 1) return s.appLogger.load();
  {
    std::shared_lock lock(s.taskLoggersLock);
    if (auto it = s.taskLoggers.find(taskId); it != s.taskLoggers.end()) return it->second;
  }
  std::unique_lock lock(s.taskLoggersLock);
  if (auto it = s.taskLoggers.find(taskId); it != s.taskLoggers.end()) return it->second;

  const std::string dir = util::paths::TaskLogsDir();
  if (auto made = MakeDirsOpen(dir); !made) return FailWrap("创建任务目录失败: ", made.error());

  const std::string path = util::paths::TaskLogPath(taskId);
  util::sys::FileInfo st;
  if (util::sys::StatPath(path, st) != 0 && errno == ENOENT) {
    int fd = util::sys::OpenFd(path, util::sys::kWrite | util::sys::kCreate, 0644);
    if (fd < 0)
      return FailWrap("创建日志文件失败: ",
                      velto::Error("open " + path + ": " + util::ErrnoText(errno)));
    util::sys::CloseFd(fd);
  }
  if (util::sys::ChangeMode(path, 0644) != 0)
    util::ConsoleLine("警告：无法设置日志文件权限 " + path + ": chmod " + path + ": " +
                      util::ErrnoText(errno));

  LoggerPtr logger = NewLogger(path);
  s.taskLoggers[taskId] = logger;
  return logger;
}

void Info(int64_t taskId, std::string_view message, const std::vector<std::string>& lines,
          bool toConsole, bool toApp) {
  WriteEntry(taskId, message, toConsole, toApp);
  for (const auto& line : lines) Info(taskId, line, {}, toConsole, toApp);
}

void Error(int64_t taskId, std::string_view message, const std::vector<std::string>&,
           bool toConsole, bool toApp) {
  WriteEntry(taskId, message, toConsole, toApp);
}

void CloseTaskLogger(int64_t taskId) {
  State& s = S();
  LoggerPtr dropped;  // released after the lock, so its threads join outside it
  std::unique_lock lock(s.taskLoggersLock);
  if (auto it = s.taskLoggers.find(taskId); it != s.taskLoggers.end()) {
    dropped = std::move(it->second);
    s.taskLoggers.erase(it);
  }
  lock.unlock();
}

void ResetTaskLogger(int64_t taskId) {
  if (taskId < 1) return;
  // A writer still holding the old logger writes into the removed file,
  // never into the new one, so nothing needs waiting for.
  CloseTaskLogger(taskId);
  const std::string path = util::paths::TaskLogPath(taskId);
  util::ConsoleLine(path);
  // Emptied first: a writer still holding the file (Windows keeps a removed
  // file's name while it is open) writes into an empty one.
  if (util::ScopedFd f(util::sys::OpenFd(path, util::sys::kWrite)); f.get() >= 0)
    (void)util::sys::TruncateFd(f.get(), 0);
  util::sys::RemoveFile(path);

  const fs::path dir = util::Utf8Path(path).parent_path();
  const std::string base = std::to_string(taskId);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = util::PathUtf8(it->path().filename());
    if (BackupStamp(name, base, ".log")) util::sys::RemoveFile(util::PathUtf8(it->path()));
  }
}

}  // namespace velto::log
