#include "logic/start.h"


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logic/archive_owner.h"
#include "logic/compress.h"
#include "logic/cut_journal.h"
#include "logic/cut_lock.h"
#include "logic/output_staging.h"
#include "logic/resume_check.h"
#include "logic/space_check.h"
#include "logic/downscale.h"
#include "logic/final_tiles.h"
#include "logic/pack_tiles.h"
#include "logic/progress.h"
#include "logic/preview_values.h"
#include "logic/progress_bands.h"
#include "logic/stage_context.h"
#include "logic/row_sampling.h"
#include "logic/thread_budget.h"
#include "logic/validate.h"
#include "log/log.h"
#include "net/content_server.h"
#include "net/render_html.h"
#include "task/settings_check.h"
#include "task/task_store.h"
#include "util/worker_pool.h"
#include "util/console.h"
#include "util/duration_format.h"
#include "util/paths.h"
#include "util/fs.h"
#include "util/number_format.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace fs = std::filesystem;
using models::TaskConfig;
using Clock = std::chrono::system_clock;

namespace {

std::atomic<bool> g_running{false};
std::atomic<int64_t> g_running_id{0};

// The running job's stop flag, for StopCutTiles; `g_ended` counts the jobs
// that have ended, so a stop waits for the very job it stopped.
std::mutex g_jobMu;
std::condition_variable g_jobEnded;
std::atomic<bool>* g_stop = nullptr;
uint64_t g_started = 0;
uint64_t g_ended = 0;

const char* kSeparator = "-------------------------------------------------------------";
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

// Clears the running flag when the job ends, whatever the way out, and
// wakes whoever waits for the job to end.
struct RunningFlag {
  ~RunningFlag() {
    {
      std::lock_guard lock(g_jobMu);
      g_stop = nullptr;
      ++g_ended;
      g_running_id.store(0);
      g_running.store(false);
    }
    g_jobEnded.notify_all();
  }
};

// Asks the running job to stop; when `id` is given only that map's. With
// `wait`, returns once the job has ended. False when no such job runs.
bool StopRunningJob(std::optional<int64_t> id, bool wait = true) {
  std::unique_lock lock(g_jobMu);
  if (g_stop == nullptr || (id && g_running_id.load() != *id)) return false;
  g_stop->store(true);
  const uint64_t job = g_started;
  if (wait) g_jobEnded.wait(lock, [&] { return g_ended >= job; });
  return true;
}

// Releases the task's logger when the job ends.
struct TaskLoggerCloser {
  int64_t id;
  ~TaskLoggerCloser() { log::CloseTaskLogger(id); }
};

std::string Elapsed(Clock::time_point since) {
  return util::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since));
}

// One job: the saved settings (folder paths cleaned), the plan that grows
// between the stages, the journal of finished work, the progress records,
// the stop flag and the tile count.
class Job {
 public:
  Job(TaskConfig settings, Clock::time_point start, std::atomic<bool>& stop)
      : settings_(std::move(settings)), start_(start), stop_(stop), progress_(settings_.Id, start) {
    progress_.HoldFor(&stop_);
  }

  Status Run();

 private:
  int64_t Id() const { return settings_.Id; }
  // Announcement: task log, console and application log.
  void Log(const std::string& msg) { log::Info(Id(), msg, {}, true, true); }
  // Task log only.
  void LogTask(const std::string& msg, const std::vector<std::string>& lines = {}) {
    log::Info(Id(), msg, lines, false, false);
  }
  // Logs the failure line as an error, records step "error" and hands the
  // stage's own error back; a stage cut short by a stop is a stop instead.
  Error Failed(const std::string& format, const Error& err) {
    if (stop_.load()) return Stopped();
    std::string line = format;
    if (auto pos = line.find("%v"); pos != std::string::npos) line.replace(pos, 2, err.message());
    log::Error(Id(), line, {}, true, true);
    // The next cut resumes this one, and counts its time.
    (void)journal_.RecordTime();
    progress_.Failed(line);
    return err;
  }
  // The end of a stopped cut: what was written stays, and so does the
  // cache with its journal, for the next cut to resume from.
  Error Stopped() {
    log::Info(Id(), kCutStoppedMessage, {}, false, true);
    (void)journal_.RecordTime();
    progress_.Stopped();
    return CutStopped();
  }
  // The context of a stage, with a sink for its band when it reports.
  StageContext Context(ProgressSink* progress = nullptr) {
    return StageContext{.settings = settings_,
                        .plan = plan_,
                        .progress = progress,
                        .stop = &stop_,
                        .journal = &journal_};
  }

  Status RenderPreview();
  Status Preflight() const;
  Status CheckDiskSpace() const;
  Status OpenJournal();
  models::CutSummary Summarize() const;

  TaskConfig settings_;
  CutPlan plan_;
  Clock::time_point start_;
  std::atomic<bool>& stop_;
  CutProgress progress_;
  CutJournal journal_;
  std::string journalWhy_;  // why an earlier journal was not resumed ("": none)
  int64_t cut_ = 0;         // tiles final cutting wrote and reused
  int64_t count_ = 0;       // tiles found after it
};

Status Job::Run() {
  // The plan's folders.
  auto cache = EnsureCacheDir(Id());
  if (!cache) return Fail(cache.error());
  settings_.SourcePath = CleanPath(settings_.SourcePath);
  settings_.OutputPath = CleanPath(settings_.OutputPath);
  plan_.SourceDir = settings_.SourcePath;
  plan_.OutputDir = settings_.OutputPath;
  plan_.CacheDir = *cache;
  plan_.TileExt = settings_.TileFormat == models::kTileWebp ? "webp" : "png";
  // An archive is written from tiles the cache holds until it is complete;
  // a folder's tiles wait beside the last result until the cut has
  // finished (output_staging.h).
  plan_.TilesBase = WritesArchive(settings_) ? plan_.CacheDir
                                             : util::paths::StagingBase(plan_.OutputDir, Id());

  progress_.Milestone(models::CutStep::kStarting, 0);
  Log(kSeparator);
  Log("开始切图，任务ID：" + std::to_string(Id()));
  Log(kSeparator);
  LogTask("切图核心参数列表", {
                                  "TaskId：" + std::to_string(Id()),
                                  "SourcePath：" + plan_.SourceDir,
                                  "OutputPath：" + plan_.OutputDir,
                                  "CachePath：" + plan_.CacheDir,
                                  "PreCutSize：" + std::to_string(plan_.PreTileSize),
                                  "OriginalLevel：" + std::to_string(settings_.OriginalLevel),
                                  "StartLat：" + util::FormatFloat(settings_.StartLat),
                                  "StartLng：" + util::FormatFloat(settings_.StartLng),
                              });

  auto grid = ValidateInputImages(Context());
  if (!grid) return Fail(Failed("图片验证失败！错误信息：%v", grid.error()));
  plan_.Grid = std::move(*grid);
  LogTask("追加核心参数", {"maxRow：" + std::to_string(plan_.Grid.MaxRow),
                           "maxCol：" + std::to_string(plan_.Grid.MaxCol)});
  Log("图片验证通过");
  if (stop_.load()) return Fail(Stopped());

  // Whatever the cut will need is checked before anything is cleared or
  // staged: a cut that cannot finish must not cost the previous one.
  RecoverOutput(plan_.OutputDir, Id());
  if (auto fingerprint = CutFingerprint(settings_, plan_); !fingerprint) {
    return Fail(Failed("切图准备失败！错误信息：%v", fingerprint.error()));
  } else {
    journal_ = CutJournal::Open(plan_.CacheDir, *fingerprint, &journalWhy_, start_);
    // A resumed cut's time used includes its earlier runs'.
    progress_.SetEarlierMs(journal_.EarlierMs());
  }
  if (auto fits = CheckDiskSpace(); !fits) return Fail(Failed("切图准备失败！错误信息：%v", fits.error()));
  if (auto ready = Preflight(); !ready) return Fail(Failed("切图准备失败！错误信息：%v", ready.error()));
  if (auto opened = OpenJournal(); !opened) return Fail(Failed("切图准备失败！错误信息：%v", opened.error()));
  if (stop_.load()) return Fail(Stopped());

  // Row sampling.
  auto t = Clock::now();
  Log("开始横向采样...");
  auto top = PreprocessSourceImage(Context(&progress_.Stage(kRowSamplingBand)));
  if (!top) return Fail(Failed("横向采样失败！错误信息：%v；", top.error()));
  plan_.Levels[top->Info.Level] = top->Info;
  plan_.Levels.insert(top->Built.begin(), top->Built.end());
  plan_.MinLevel = top->MinLevel;
  plan_.AllWidth = top->Info.AllWidth;
  plan_.AllHeight = top->Info.AllHeight;
  Log("横向采样完成；耗时：" + Elapsed(t));
  if (stop_.load()) return Fail(Stopped());

  // Downscale pyramid.
  t = Clock::now();
  Log("开始向下采样...");
  auto levels = DownscalePreTiles(Context(&progress_.Stage(kDownscaleBand)));
  if (!levels) return Fail(Failed("向下采样失败！错误信息：%v", levels.error()));
  plan_.Levels = std::move(*levels);
  Log("向下采样完成；耗时：" + Elapsed(t));
  if (stop_.load()) return Fail(Stopped());

  // Final tiles.
  t = Clock::now();
  Log("开始切片...");
  auto written = CutFinalTiles(Context(&progress_.Stage(kFinalCuttingBand)));
  if (!written) return Fail(Failed("切片失败！错误信息：%v", written.error()));
  cut_ = *written;
  if (*written == 0) {
    return Fail(Failed("切片失败！错误信息：%v",
                       Error("没有生成任何切片：源图没有不透明的像素，或全部位于瓦片网格之外")));
  }
  Log("切片完成；耗时：" + Elapsed(t));
  if (stop_.load()) return Fail(Stopped());

  // Compression or counting.
  t = Clock::now();
  // WebP tiles are never quantised.
  const bool quantized = settings_.Compress && plan_.TileExt == models::kTilePng;
  if (quantized) {
    Log("开始压缩切片...");
    auto compressed = CountCompressedTiles(Context(&progress_.Stage(kCompressionBand)));
    if (!compressed) return Fail(Failed("压缩切片失败！错误信息：%v", compressed.error()));
    count_ = *compressed;
    Log("压缩切片完成；耗时：" + Elapsed(t));
    progress_.Milestone(models::CutStep::kCompressing, 90, count_);
  } else {
    progress_.Milestone(models::CutStep::kCompressing, 80);
    Log(settings_.Compress ? "WebP 切片不压缩，已跳过" : "图片压缩未开启，已跳过");
    auto n = CountPNGsInDir(Context());
    if (!n) return Fail(Failed("切片总数统计失败！错误信息：%v", n.error()));
    count_ = *n;
  }
  // What the cut left must be what it wrote, reused work included: a tile
  // gone or added since is never passed over.
  if (count_ != cut_) {
    return Fail(Failed("切片总数统计失败！错误信息：%v",
                       Error("切片数量不一致：本次切图写入 " + std::to_string(cut_) + " 张，输出中有 " +
                             std::to_string(count_) + " 张")));
  }
  if (!quantized) {
    progress_.Milestone(models::CutStep::kCompressionSkipped, WritesArchive(settings_) ? kPackingBand.Start : 99, count_);
  }
  if (stop_.load()) return Fail(Stopped());

  // What it made, measured while the tiles are still where they were cut.
  models::CutSummary summary = Summarize();

  // The archive.
  if (WritesArchive(settings_)) {
    t = Clock::now();
    Log("开始打包切片...");
    auto packed = PackTiles(Context(&progress_.Stage(kPackingBand)));
    if (!packed) return Fail(Failed("打包切片失败！错误信息：%v", packed.error()));
    summary.Archive = packed->Path;
    summary.ArchiveBytes = packed->Bytes;
    LogTask("已写入 " + packed->Path + "：" + std::to_string(packed->Tiles) + " 张切片，" +
            util::FormatBytes(packed->Bytes));
    Log("打包切片完成；耗时：" + Elapsed(t));
    if (stop_.load()) return Fail(Stopped());
  }

  // Cache removal: the map's cache, journal included (nothing is left to
  // resume), then the cache folder itself when no other map keeps one.
  t = Clock::now();
  Log("开始删除临时文件...");
  if (auto s = DeleteCacheDir(plan_.CacheDir); !s)
    return Fail(Failed("删除临时文件失败！错误信息：%v", s.error()));
  std::error_code ec;
  fs::remove(util::Utf8Path(util::paths::CacheDir()), ec);  // only when empty
  Log("删除临时文件完成；耗时：" + Elapsed(t));

  // Preview page, then the new result takes the last one's place.
  t = Clock::now();
  Log("开始生成预览文件...");
  if (auto s = RenderPreview(); !s) return Fail(Failed("生成预览文件失败！错误信息：%v", s.error()));
  Log("生成预览文件完成；耗时：" + Elapsed(t));
  if (auto s = PublishOutput(plan_.OutputDir, Id(), !WritesArchive(settings_)); !s)
    return Fail(Failed("发布切图结果失败！错误信息：%v", s.error()));

  std::vector<std::string> lines;
  for (const auto& level : summary.Levels) {
    lines.push_back("第 " + std::to_string(level.Level) + " 级：" + std::to_string(level.Tiles) +
                    " 张，" + util::FormatBytes(level.Bytes));
  }
  lines.push_back("合计：" + std::to_string(summary.Tiles) + " 张，" +
                  util::FormatBytes(summary.Bytes));
  lines.push_back("输出文件夹：" + summary.OutputPath);
  if (!summary.Archive.empty()) lines.push_back("输出文件：" + summary.Archive);
  LogTask("切图结果", lines);

  Log("执行完成 TaskId=" + std::to_string(Id()) + " 总耗时：" + Elapsed(start_) +
      "，输出切片数量：" + std::to_string(count_));
  Log(kSeparator);
  summary.ElapsedMs = progress_.ElapsedMs();
  progress_.Finished(count_, std::move(summary));
  return Ok();
}

// Starts the map's journal: a cut of the same settings and sources that
// was stopped, killed or failed is resumed, once what its journal names is
// found still there (resume_check.h); otherwise what an earlier run staged
// and the map's cache are cleared and the cut starts afresh. The last
// result stays either way until this cut has finished.
Status Job::OpenJournal() {
  if (journal_.Resumes()) {
    Log("继续上次未完成的切图");
    return CheckResumableWork(Context());
  }
  if (!journalWhy_.empty()) Log("源图或参数已变化，重新开始切图");
  if (!WritesArchive(settings_)) (void)ClearDirectory(plan_.TilesBase);
  (void)DeleteFile(util::paths::OutputProgressPath(plan_.OutputDir));
  (void)ClearDirectory(plan_.CacheDir);
  return journal_.Save();
}

// Counts and measures the tiles of every level, highest first.
models::CutSummary Job::Summarize() const {
  models::CutSummary summary;
  summary.OutputPath = plan_.OutputDir;
  for (auto it = plan_.Levels.rbegin(); it != plan_.Levels.rend(); ++it) {
    models::CutSummaryLevel level{.Level = it->first};
    std::error_code ec;
    const std::string dir = util::paths::TileLevelDir(plan_.TileRoot(), it->first);
    for (fs::directory_iterator entry(util::Utf8Path(dir), ec), end; !ec && entry != end; entry.increment(ec)) {
      std::error_code sizeEc;
      if (!entry->is_regular_file(sizeEc) ||
          !IsTileFile(util::PathUtf8(entry->path().filename()), false, plan_.TileExt))
        continue;
      ++level.Tiles;
      const auto size = entry->file_size(sizeEc);
      if (!sizeEc) level.Bytes += static_cast<int64_t>(size);
    }
    summary.Tiles += level.Tiles;
    summary.Bytes += level.Bytes;
    summary.Levels.push_back(level);
  }
  return summary;
}

Status Job::RenderPreview() {
  const net::PreviewValues values = PreviewValuesFor(settings_, plan_);
  // Written beside demo.html; it takes its place with the tiles.
  const std::string page = util::paths::PreviewPagePartPath(plan_.OutputDir, Id());
  // The built-in template needs no round trip through our own server.
  if (auto builtIn = net::BuiltInDocumentInUse(net::kPreviewTemplatePath))
    return net::RenderTemplate(values, std::string(*builtIn), page).status;
  return net::RenderHTML(values, net::ContentServerBase() + std::string(net::kPreviewTemplatePath),
                         page, net::kTemplateTimeLimit, &stop_)
      .status;
}

// A folder the cut will write into: made if missing, and proven writable by
// creating and removing a file in it.
Status ProveWritable(const fs::path& folder) {
  if (auto made = util::MakeDirs(util::PathUtf8(folder)); !made) return made;
  const fs::path probe = folder / (".velto-write-check-" + std::to_string(util::sys::ProcessId()));
  if (auto written = util::WriteFileAtomic(util::PathUtf8(probe), "ok"); !written) return written;
  std::error_code ec;
  fs::remove(probe, ec);
  return Ok();
}

Status Job::CheckDiskSpace() const {
  auto need = EstimateSpace(settings_, plan_);
  if (!need) return Fail(need.error());
  // What a resumed cut already wrote is there already.
  PresentBytes present;
  if (journal_.Resumes()) {
    present.Cache = FolderBytes(plan_.CacheDir);
    if (!WritesArchive(settings_)) present.Output = FolderBytes(plan_.TilesBase);
  }
  return CheckSpace(*need, present, plan_.CacheDir, plan_.OutputDir, SystemDiskSpace);
}

Status Job::Preflight() const {
  // An archive of another map that this cut's file name would replace.
  if (auto s = CheckArchiveOwner(settings_, plan_.OutputDir); !s) return s;
  // The finished cut renames its page (and a folder cut its tiles) into
  // the output folder; a file where the tiles folder goes is the user's
  // and is never swapped away.
  if (auto s = ProveWritable(plan_.OutputDir); !s) return s;
  if (!WritesArchive(settings_)) {
    if (auto s = util::MakeDirs(util::paths::TilesDir(plan_.OutputDir)); !s) return s;
  }
  if (auto s = ProveWritable(util::paths::TilesDir(plan_.TileRoot())); !s) return s;
  return ProveWritable(plan_.CacheDir);
}

}  // namespace

bool CutRunning() { return g_running.load(); }
int64_t RunningCutTaskId() { return g_running_id.load(); }

Status StopCutTiles(int64_t taskId) {
  if (!StopRunningJob(taskId)) return Fail(kNotCutting);
  return Ok();
}

bool StopAnyCut() { return StopRunningJob(std::nullopt); }

bool RequestStopCut(int64_t taskId) { return StopRunningJob(taskId, /*wait=*/false); }

Status DeleteMap(int64_t taskId) {
  // A cut of the map would go on writing for a map that is gone.
  (void)StopRunningJob(taskId);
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
    const std::string output = CleanPath(saved->OutputPath);
    RecoverOutput(output, taskId);
    RemoveStaged(output, taskId);
  }
  return Ok();
}

Status StartCutTiles(int64_t taskId) {
  bool expected = false;
  if (!g_running.compare_exchange_strong(expected, true))
    return Fail("还有未完成的切图任务，请稍后再试！");
  const auto start = Clock::now();
  std::atomic<bool> stop{false};
  {
    std::lock_guard lock(g_jobMu);
    g_stop = &stop;
    ++g_started;
    g_running_id.store(taskId);
  }
  RunningFlag flag;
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
    // A job must not run without its log.
    if (auto logger = log::Task(record->Id); !logger) return Fail(logger.error());
    log::Info(record->Id, "正在准备，请稍等....", {}, true, true);

    if (stop.load()) {
      log::Info(record->Id, kCutStoppedMessage, {}, false, true);
      return Fail(CutStopped());
    }
    Job job(std::move(*record), start, stop);
    return job.Run();
  } catch (const std::exception& e) {
    return Fail(std::string("切图异常终止: ") + e.what());
  } catch (...) {
    return Fail("切图异常终止");
  }
}

Result<std::string> EnsureCacheDir(int64_t taskId) {
  std::string path = util::paths::TaskCacheDir(taskId);
  if (auto s = util::MakeDirs(path); !s) {
    util::ConsoleLine("缓存目录初始化失败： " + s.error().message());
    return Fail(s.error());
  }
  util::ConsoleLine("缓存目录初始化成功：" + path);
  return path;
}

Status ClearDirectory(const std::string& path) {
  util::sys::FileInfo st;
  if (util::sys::StatPath(path, st) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Fail("目录不存在: " + path);
    return FailWrap("无法获取目录信息: ", Error("stat " + path + ": " + util::ErrnoText(err)));
  }
  if (!st.directory) return Fail("路径不是目录: " + path);

  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(util::Utf8Path(path), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return FailWrap("读取目录失败: ", Error("open " + path + ": " + ec.message()));
  if (entries.empty()) {
    util::ConsoleLine("目录已为空: " + path);
    return Ok();
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    fs::remove_all(entry, ec);
    if (ec)
      return FailWrap("删除条目失败 " + util::PathUtf8(entry) + ": ",
                      Error("remove " + util::PathUtf8(entry) + ": " + ec.message()));
    util::ConsoleLine("已删除: " + util::PathUtf8(entry));
  }
  util::ConsoleLine("目录已清空: " + path);
  return Ok();
}

Status DeleteFile(const std::string& path) {
  util::sys::FileInfo st;
  if (util::sys::StatPath(path, st) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Fail("文件不存在: " + path);
    return FailWrap("无法获取文件信息: ", Error("stat " + path + ": " + util::ErrnoText(err)));
  }
  std::error_code ec;
  fs::remove(util::Utf8Path(path), ec);
  if (ec) return FailWrap("删除文件失败: ", Error("remove " + path + ": " + ec.message()));
  return Ok();
}

Status DeleteCacheDir(const std::string& path) {
  // Gigabytes of pre-tiles: the files go first, one worker per core (the
  // kernel frees their blocks in parallel), then the folders; a link is
  // removed, never followed.
  std::vector<fs::path> files;
  std::error_code walkEc;
  for (fs::recursive_directory_iterator it(util::Utf8Path(path), walkEc), end; !walkEc && it != end;
       it.increment(walkEc)) {
    std::error_code typeEc;
    if (!it->is_directory(typeEc) || it->is_symlink(typeEc)) files.push_back(it->path());
  }
  util::ParallelFor(files.size(), CacheRemovalThreads(), [&](size_t k) {
    std::error_code removeEc;
    fs::remove(files[k], removeEc);
  });
  std::error_code ec;
  fs::remove_all(util::Utf8Path(path), ec);
  if (ec) return Fail("删除缓存目录失败: remove " + path + ": " + ec.message());
  return Ok();
}

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  std::string s = path;
  for (char& ch : s)
    if (ch == '/') ch = static_cast<char>(fs::path::preferred_separator);
  fs::path p = util::Utf8Path(s).lexically_normal();
  std::string out = util::PathUtf8(p);
  while (out.size() > 1 && out.back() == fs::path::preferred_separator &&
         util::Utf8Path(out) != util::Utf8Path(out).root_path())
    out.pop_back();
  return out.empty() ? "." : out;
}

}  // namespace velto::logic
