#include "logic/start.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "logic/cut_lock.h"
#include "logic/cut_registry.h"
#include "logic/cut_run.h"
#include "logic/output_staging.h"
#include "logic/pack_tiles.h"
#include "logic/stage_context.h"
#include "task/settings_check.h"
#include "task/task_store.h"
#include "util/console.h"
#include "util/fs_remove.h"
#include "util/paths.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace fs = std::filesystem;

namespace {

const char* kNotCutting = "该地图没有正在进行的切图";
const char* kMapCutting = "该地图正在切图，请先停止切图";

// Whether a cut of map `id` holds the working root's cut lock. A holder
// that has only just taken the lock has not written its id yet: it is read
// again for a moment, and one still unknown counts as this map's, since
// taking a map's cache away from under its cut costs more than a refusal.
bool MapCutElsewhere(int64_t id) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto holder = CutLockHolder();
    if (!holder) return false;
    if (*holder != 0) return *holder == id;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Releases the task's logger when the cut ends.
struct TaskLoggerCloser {
  int64_t id;
  ~TaskLoggerCloser() { log::CloseTaskLogger(id); }
};

}  // namespace

bool CutRunning() { return Cuts().Running(); }
int64_t RunningCutTaskId() { return Cuts().RunningId(); }

Status StopCutTiles(int64_t taskId) {
  if (!Cuts().RequestStop(taskId, /*wait=*/true)) return Fail(kNotCutting);
  return Ok();
}

bool StopAnyCut() { return Cuts().RequestStop(std::nullopt, /*wait=*/true); }

bool RequestStopCut(int64_t taskId) { return Cuts().RequestStop(taskId, /*wait=*/false); }

Status DeleteMap(int64_t taskId) {
  // A cut of the map would go on writing for a map that is gone.
  (void)Cuts().RequestStop(taskId, /*wait=*/true);
  // One in another process (a terminal's `velto-slice cut`) is not ours to
  // stop, and its cache is not ours to pull away.
  if (MapCutElsewhere(taskId)) return Fail(kMapCutting);
  const auto saved = task::GetConfig(taskId);
  if (auto deleted = task::Delete(taskId); !deleted) return deleted;
  // What a stopped cut kept for resuming goes with the map, unless a cut of
  // it started meanwhile.
  if (MapCutElsewhere(taskId)) return Ok();
  std::error_code ec;
  fs::remove_all(util::Utf8Path(util::paths::TaskCacheDir(taskId)), ec);
  fs::remove(util::Utf8Path(util::paths::CacheDir()), ec);  // only when empty
  if (saved && !saved->OutputPath.empty()) {
    const std::string output = util::CleanPath(saved->OutputPath);
    RecoverOutput(output, taskId);
    RemoveStaged(output, taskId);
    // An archive written but not yet renamed into place (its page failed).
    if (const std::string archive = ArchivePath(*saved, output); !archive.empty())
      fs::remove(util::Utf8Path(util::paths::ArchivePartPath(archive, taskId)), ec);
  }
  return Ok();
}

Status StartCutTiles(int64_t taskId) {
  auto claim = Cuts().TryClaim(taskId);
  if (!claim) return Fail("还有未完成的切图任务，请稍后再试！");
  const auto start = std::chrono::system_clock::now();
  const std::stop_token stop = claim->Token();
  try {
    util::ConsoleLine("StartCutTiles 开始切图");
    auto record = task::GetConfig(taskId);
    if (!record) return Fail(record.error());
    // config.ini may have been edited by hand since it was saved.
    if (auto checked = task::CheckSettings(*record); !checked) return Fail(checked.error());
    // Another process cutting on this working root would share the cache.
    auto lock = CutLock::TryAcquire(record->Id);
    if (!lock) return Fail(lock.error());

    log::ResetTaskLogger(record->Id);
    TaskLoggerCloser closer{record->Id};
    // A cut must not run without its log.
    if (auto logger = log::Task(record->Id); !logger) return Fail(logger.error());
    log::Info(record->Id, "正在准备，请稍等....", {}, true, true);

    if (stop.stop_requested()) {
      log::Info(record->Id, kCutStoppedMessage, {}, false, true);
      return Fail(CutStopped());
    }
    CutRun run(std::move(*record), start, stop);
    return run.Run();
  } catch (const std::exception& e) {
    return Fail(std::string("切图异常终止: ") + e.what());
  } catch (...) {
    return Fail("切图异常终止");
  }
}

}  // namespace velto::logic
