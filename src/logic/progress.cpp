#include "logic/progress.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "log/log.h"
#include "logic/cut_lock.h"
#include "logic/progress_codec.h"
#include "task/task_store.h"
#include "util/paths.h"
#include "util/fs.h"
#include "util/sys_file.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

// The longest line the log reader accepts, in bytes before its LF.
constexpr size_t kMaxLineBytes = 65535;

// Keeps saves from interleaving; saves are rare, so one lock serves all
// tasks.
std::mutex g_saveMu;

std::string ProgressPath(int64_t taskId) { return util::paths::TaskProgressPath(taskId); }
std::string TaskLogPath(int64_t taskId) { return util::paths::TaskLogPath(taskId); }

void DropCR(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

int64_t EstimateEtaMs(int64_t percent, int64_t elapsedMs) {
  if (percent >= 100) return 0;
  if (percent < 2 || elapsedMs < 1000) return -1;
  return elapsedMs * (100 - percent) / percent;
}

bool IsRunningStep(models::CutStep step) {
  using models::CutStep;
  return step != CutStep::kNone && step != CutStep::kDone && step != CutStep::kError &&
         step != CutStep::kStopped;
}

int64_t EtaUpToSecond(int64_t etaMs) {
  if (etaMs <= 0) return etaMs;
  return (etaMs + 999) / 1000 * 1000;
}

Status SaveTaskProgress(models::TaskProgress record) {
  std::lock_guard lock(g_saveMu);
  record.LastUpdate = std::chrono::system_clock::now();
  record.Logs.clear();
  record.Interrupted = false;
  auto text = EncodeProgressFile(record);
  if (!text) return Fail(text.error());
  // A running cut rewrites its record many times a second; only the record
  // it ends with is forced to the disk.
  if (IsRunningStep(record.Step)) return util::ReplaceFile(ProgressPath(record.TaskID), *text);
  return util::WriteFileAtomic(ProgressPath(record.TaskID), *text);
}

Status SaveTaskProgressToDisk(models::CutStep step, util::TimePoint startTime,
                              int64_t tileTotal, std::string_view msg, double percent,
                              const models::TaskConfig& config) {
  models::TaskProgress record;
  record.TaskID = config.Id;
  record.Step = step;
  record.Percent = percent;
  record.TileTotal = tileTotal;
  record.StartTime = startTime;
  record.Msg = msg;
  record.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now() - startTime)
                         .count();
  return SaveTaskProgress(std::move(record));
}

Result<models::TaskProgress> LoadTaskProgressByID(int64_t taskId) {
  // The log first: the record read after it is at least as new, so an
  // answer never pairs a finished cut's log with a record of its last
  // stage (the next answer brings the log lines written meanwhile).
  auto lines = LoadTaskLogLinesByID(taskId);
  auto text = util::ReadRegularFile(ProgressPath(taskId), task::kMaxTaskFileBytes);
  if (!text) return Fail(text.error());
  models::TaskProgress record = DecodeProgressFile(*text);
  if (IsRunningStep(record.Step)) {
    if (CutLockHolder() != taskId) {
      record.Step = models::CutStep::kError;
      record.Msg = kInterruptedCutMessage;
      record.Interrupted = true;
    } else if (record.StartTime) {
      record.ElapsedMs = std::max<int64_t>(
          record.ElapsedMs, record.EarlierMs + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::system_clock::now() - *record.StartTime)
                                                   .count());
      record.EtaMs = EstimateEtaMs(static_cast<int64_t>(record.Percent), record.ElapsedMs);
    }
  }
  record.EtaMs = EtaUpToSecond(record.EtaMs);
  if (!lines) return Fail(lines.error());
  record.Logs = std::move(*lines);
  return record;
}

std::string_view CutStateOf(const models::TaskProgress& record, bool cutHeld) {
  switch (record.Step) {
    case models::CutStep::kNone: return kStateNever;
    case models::CutStep::kDone: return kStateDone;
    case models::CutStep::kStopped: return kStateStopped;
    case models::CutStep::kError: return kStateFailed;
    default: return cutHeld ? kStateCutting : kStateFailed;
  }
}

Result<std::vector<TaskCutState>> LoadTaskStates(int64_t runningHere) {
  auto ids = task::ListIds();
  if (!ids) return Fail(ids.error());
  const std::optional<int64_t> holder = CutLockHolder();
  std::vector<TaskCutState> states;
  states.reserve(ids->size());
  for (const int64_t id : *ids) {
    // A map never cut has no record; one that cannot be read says nothing
    // either.
    auto text = util::ReadRegularFile(ProgressPath(id), task::kMaxTaskFileBytes);
    const models::TaskProgress record = text ? DecodeProgressFile(*text) : models::TaskProgress{};
    TaskCutState state{.Id = id};
    if (id == runningHere) {
      // Its first record may not be written yet.
      state.State = kStateCutting;
    } else {
      state.State = CutStateOf(record, holder == id);
      state.Interrupted = IsRunningStep(record.Step) && state.State == kStateFailed;
    }
    states.push_back(std::move(state));
  }
  return states;
}

Result<std::vector<std::string>> LoadTaskLogLinesByID(int64_t taskId) {
  const std::string path = TaskLogPath(taskId);
  // A pipe or device put in the log's place would hold the poll forever.
  auto in = util::OpenRegularFile(path);
  if (!in) return Fail(in.error());

  std::vector<std::string> lines;
  std::string pending;  // the current line's bytes so far
  char buf[64 * 1024];
  auto tooLong = [&] {
    return Fail("read " + path + ": line longer than " + std::to_string(kMaxLineBytes) +
                " bytes");
  };
  while (true) {
    ssize_t n = util::sys::ReadFd(in->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + path + ": " + util::ErrnoText(errno));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t lf = chunk.find('\n');
      std::string_view part = chunk.substr(0, lf);
      if (pending.size() + part.size() > kMaxLineBytes) return tooLong();
      pending.append(part);
      if (lf == std::string_view::npos) break;
      DropCR(pending);
      lines.push_back(std::move(pending));
      pending.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!pending.empty()) {
    DropCR(pending);
    lines.push_back(std::move(pending));
  }
  return lines;
}

}  // namespace velto::logic
