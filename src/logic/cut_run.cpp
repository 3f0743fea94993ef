#include "logic/cut_run.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "logic/archive_owner.h"
#include "logic/compress.h"
#include "logic/downscale.h"
#include "logic/final_tiles.h"
#include "logic/output_staging.h"
#include "logic/pack_tiles.h"
#include "logic/preview_values.h"
#include "logic/resume_check.h"
#include "logic/row_sampling.h"
#include "logic/space_check.h"
#include "logic/thread_budget.h"
#include "logic/tile_encoding.h"
#include "logic/tile_json.h"
#include "logic/validate.h"
#include "logic/written_levels.h"
#include "models/cut_step.h"
#include "models/tile_url.h"
#include "net/content_server.h"
#include "net/render_html.h"
#include "util/console.h"
#include "util/duration_format.h"
#include "util/fs.h"
#include "util/fs_remove.h"
#include "util/number_format.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace fs = std::filesystem;
using models::TaskConfig;
using Clock = std::chrono::system_clock;

namespace {

const char* kSeparator = "-------------------------------------------------------------";

std::string Since(Clock::time_point since) {
  return util::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since));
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

}  // namespace

CutRun::CutRun(TaskConfig settings, util::TimePoint start, std::stop_token stop)
    : settings_(std::move(settings)), start_(start), stop_(std::move(stop)), progress_(settings_.Id, start) {
  progress_.HoldFor(stop_);
}

void CutRun::Log(const std::string& msg) { log::Info(Id(), msg, {}, true, true); }

void CutRun::LogTask(const std::string& msg, const std::vector<std::string>& lines) {
  log::Info(Id(), msg, lines, false, false);
}

// Logs the failure line as an error, records step "error" and hands the
// stage's own error back; a stage cut short by a stop is a stop instead.
Error CutRun::Failed(const std::string& format, const Error& err) {
  if (StopRequested() || err.IsStopped()) return Stopped();
  std::string line = format;
  if (auto pos = line.find("%v"); pos != std::string::npos) line.replace(pos, 2, err.message());
  log::Error(Id(), line, {}, true, true);
  // The next cut resumes this one, and counts its time.
  (void)journal_.RecordTime();
  progress_.Failed(line);
  return err;
}

// The end of a stopped cut: what was written stays, and so does the cache
// with its journal, for the next cut to resume from.
Error CutRun::Stopped() {
  log::Info(Id(), kCutStoppedMessage, {}, false, true);
  (void)journal_.RecordTime();
  progress_.Stopped();
  return CutStopped();
}

StageContext CutRun::Context(ProgressSink* progress) {
  return StageContext{.settings = settings_,
                      .plan = plan_,
                      .progress = progress,
                      .stop = stop_,
                      .journal = &journal_,
                      .tiles = sink_.get()};
}

Status CutRun::Run() {
  if (auto s = Prepare(); !s) return s;
  if (auto s = SampleRows(); !s) return s;
  if (auto s = Downscale(); !s) return s;
  if (auto s = CutTiles(); !s) return s;
  if (auto s = TakeStock(); !s) return s;
  // What it made, measured while the tiles are still where they were cut.
  models::CutSummary summary = Summarize();
  if (WritesArchive(settings_)) {
    if (auto s = PackArchive(summary); !s) return s;
  }
  return Finish(std::move(summary));
}

// The plan's folders, validation, and everything checked before anything
// is cleared or staged: a cut that cannot finish must not cost the last one.
Status CutRun::Prepare() {
  auto cache = EnsureCacheDir(Id());
  if (!cache) return Fail(cache.error());
  settings_.SourcePath = util::CleanPath(settings_.SourcePath);
  settings_.OutputPath = util::CleanPath(settings_.OutputPath);
  plan_.SourceDir = settings_.SourcePath;
  plan_.OutputDir = settings_.OutputPath;
  plan_.CacheDir = *cache;
  plan_.TileExt = TileEncoding::Of(settings_).Ext();
  // A folder's tiles wait beside the last result until the cut has
  // finished (output_staging.h); an archive's wait in the cache's part
  // store (tile_sink.h).
  if (!WritesArchive(settings_)) plan_.TilesBase = util::paths::StagingBase(plan_.OutputDir, Id());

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
  if (StopRequested()) return Fail(Stopped());
  if (auto levels = PlanLevels(); !levels) return Fail(Failed("切图准备失败！错误信息：%v", levels.error()));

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
  if (StopRequested()) return Fail(Stopped());
  return Ok();
}

Status CutRun::SampleRows() {
  const auto t = Clock::now();
  Log("开始横向采样...");
  auto top = PreprocessSourceImage(Context(&progress_.Stage(kRowSamplingBand)));
  if (!top) return Fail(Failed("横向采样失败！错误信息：%v；", top.error()));
  plan_.Levels[top->Info.Level] = top->Info;
  plan_.Levels.insert(top->Built.begin(), top->Built.end());
  plan_.CutWhileSampling = top->TopCut;
  plan_.AllWidth = top->Info.AllWidth;
  plan_.AllHeight = top->Info.AllHeight;
  Log("横向采样完成；耗时：" + Since(t));
  if (StopRequested()) return Fail(Stopped());
  return Ok();
}

Status CutRun::Downscale() {
  const auto t = Clock::now();
  Log("开始向下采样...");
  auto levels = DownscalePreTiles(Context(&progress_.Stage(kDownscaleBand)));
  if (!levels) return Fail(Failed("向下采样失败！错误信息：%v", levels.error()));
  plan_.Levels = std::move(*levels);
  Log("向下采样完成；耗时：" + Since(t));
  if (StopRequested()) return Fail(Stopped());
  return Ok();
}

Status CutRun::CutTiles() {
  const auto t = Clock::now();
  Log("开始切片...");
  auto written = CutFinalTiles(Context(&progress_.Stage(kFinalCuttingBand)));
  if (!written) return Fail(Failed("切片失败！错误信息：%v", written.error()));
  cut_ = *written;
  if (*written == 0) {
    return Fail(Failed("切片失败！错误信息：%v",
                       Error("没有生成任何切片：源图没有不透明的像素，或全部位于瓦片网格之外")));
  }
  Log("切片完成；耗时：" + Since(t));
  if (StopRequested()) return Fail(Stopped());
  return Ok();
}

Status CutRun::TakeStock() {
  const auto t = Clock::now();
  // WebP and JPEG tiles are never quantised.
  const bool quantized = settings_.Compress && plan_.TileExt == models::kTilePng;
  record_ = sink_->Record();
  if (quantized) {
    Log("开始压缩切片...");
    auto compressed = CountCompressedTiles(Context(&progress_.Stage(kCompressionBand)), record_);
    if (!compressed) return Fail(Failed("压缩切片失败！错误信息：%v", compressed.error()));
    count_ = *compressed;
    Log("压缩切片完成；耗时：" + Since(t));
    progress_.Milestone(models::CutStep::kCompressing, 90, count_);
  } else {
    progress_.Milestone(models::CutStep::kCompressing, 80);
    const std::string skipped = plan_.TileExt == "jpg" ? "JPEG 切片不压缩，已跳过" : "WebP 切片不压缩，已跳过";
    Log(settings_.Compress ? skipped : "图片压缩未开启，已跳过");
    count_ = CountTiles(Context(), record_);
  }
  // What the sink holds must be what final cutting wrote and reused: a
  // tile that was neither is never passed over.
  if (count_ != cut_) {
    return Fail(Failed("切片总数统计失败！错误信息：%v",
                       Error("切片数量不一致：本次切图写入 " + std::to_string(cut_) + " 张，输出中有 " +
                             std::to_string(count_) + " 张")));
  }
  if (!quantized) {
    progress_.Milestone(models::CutStep::kCompressionSkipped,
                        WritesArchive(settings_) ? kPackingBand.Start : 99, count_);
  }
  if (StopRequested()) return Fail(Stopped());
  return Ok();
}

Status CutRun::PackArchive(models::CutSummary& summary) {
  const auto t = Clock::now();
  Log("开始打包切片...");
  auto packed = PackTiles(Context(&progress_.Stage(kPackingBand)));
  if (!packed) return Fail(Failed("打包切片失败！错误信息：%v", packed.error()));
  summary.Archive = packed->Path;
  summary.ArchiveBytes = packed->Bytes;
  LogTask("已写入 " + packed->Path + "：" + std::to_string(packed->Tiles) + " 张切片，" +
          util::FormatBytes(packed->Bytes));
  packed_ = std::move(*packed);
  Log("打包切片完成；耗时：" + Since(t));
  if (StopRequested()) return Fail(Stopped());
  return Ok();
}

// The preview page (and its tiles.json), the cache's removal and the swap.
// The page is rendered into its part file before the cache goes: a render that fails (a content
// server that is down) leaves the tiles, the cache and the journal, so the
// next cut resumes without cutting again. The log tells the steps in their
// usual order.
Status CutRun::Finish(models::CutSummary summary) {
  const auto renderStart = Clock::now();
  const Status page = RenderPreview();
  const auto renderTime = Clock::now() - renderStart;
  if (!page) {
    Log("开始生成预览文件...");
    return Fail(Failed("生成预览文件失败！错误信息：%v", page.error()));
  }

  // Cache removal: the map's cache, journal included (nothing is left to
  // resume), then the cache folder itself when no other map keeps one. The
  // sink lets go of its store first (an open file keeps its folder on
  // Windows).
  sink_.reset();
  const auto t = Clock::now();
  Log("开始删除临时文件...");
  if (auto s = util::RemoveTree(plan_.CacheDir, CacheRemovalThreads()); !s)
    return Fail(Failed("删除临时文件失败！错误信息：%v", s.error()));
  std::error_code ec;
  fs::remove(util::Utf8Path(util::paths::CacheDir()), ec);  // only when empty
  Log("删除临时文件完成；耗时：" + Since(t));

  Log("开始生成预览文件...");
  Log("生成预览文件完成；耗时：" +
      util::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(renderTime)));
  if (packed_) {
    if (auto s = PublishArchive(*packed_); !s) return Fail(Failed("打包切片失败！错误信息：%v", s.error()));
  }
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

  Log("执行完成 TaskId=" + std::to_string(Id()) + " 总耗时：" + Since(start_) +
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
Status CutRun::OpenJournal() {
  if (journal_.Resumes()) {
    Log("继续上次未完成的切图");
    if (auto opened = OpenSink(true); !opened) return opened;
    return CheckResumableWork(Context());
  }
  if (!journalWhy_.empty()) Log("源图或参数已变化，重新开始切图");
  if (!WritesArchive(settings_)) (void)util::ClearDirectory(plan_.TilesBase);
  (void)util::RemoveOneFile(util::paths::OutputProgressPath(plan_.OutputDir));
  (void)util::ClearDirectory(plan_.CacheDir);
  if (auto saved = journal_.Save(); !saved) return saved;
  return OpenSink(false);
}

// The sink final cutting puts its tiles into: the staging folder, or the
// archive's part store in the cache; a resumed cut's holds what the earlier
// runs put there.
Status CutRun::OpenSink(bool resumed) {
  if (!WritesArchive(settings_)) {
    sink_ = MakeFolderSink(plan_.TilesBase, plan_.TileExt, resumed, models::FolderLayoutOf(settings_));
    return Ok();
  }
  auto sink = MakeArchiveSink(plan_.CacheDir, settings_.OutputFormat, resumed);
  if (!sink) return Fail(sink.error());
  sink_ = std::move(*sink);
  return Ok();
}

// The tiles and bytes of every level written, highest first, as the sink
// recorded them.
models::CutSummary CutRun::Summarize() const {
  models::CutSummary summary;
  summary.OutputPath = plan_.OutputDir;
  for (auto it = plan_.Written.rbegin(); it != plan_.Written.rend(); ++it) {
    models::CutSummaryLevel level{.Level = it->Level};
    if (auto held = record_.Levels.find(it->Level); held != record_.Levels.end()) {
      level.Tiles = held->second.Tiles;
      level.Bytes = held->second.Bytes;
    }
    summary.Tiles += level.Tiles;
    summary.Bytes += level.Bytes;
    summary.Levels.push_back(level);
  }
  return summary;
}

Status CutRun::RenderPreview() {
  // The TileJSON goes with the page, of the levels the sink holds.
  if (auto s = util::WriteFileAtomic(util::paths::TileJsonPartPath(plan_.OutputDir, Id()),
                                     TileJsonText(TileJsonInputFor(settings_, plan_, record_.Levels)));
      !s)
    return s;
  const net::PreviewValues values = PreviewValuesFor(settings_, plan_);
  // Written beside demo.html; it takes its place with the tiles.
  const std::string page = util::paths::PreviewPagePartPath(plan_.OutputDir, Id());
  // The built-in template needs no round trip through our own server.
  if (auto builtIn = net::BuiltInDocumentInUse(net::kPreviewTemplatePath))
    return net::RenderTemplate(values, std::string(*builtIn), page).status;
  return net::RenderHTML(values, net::ContentServerBase() + std::string(net::kPreviewTemplatePath),
                         page, net::kTemplateTimeLimit, stop_)
      .status;
}

// The levels the cut writes, from the source grid's headers: a range the
// mosaic cannot fill fails here, before anything is cleared or staged.
Status CutRun::PlanLevels() {
  auto layout = LayOutPreTiles(plan_.Grid, plan_.PreTileSize, settings_.OriginalLevel);
  if (!layout) return Fail(layout.error());
  auto written = WrittenLevelsOf(settings_, layout->MinLevel);
  if (!written) return Fail(written.error());
  plan_.Written = std::move(*written);
  plan_.MinLevel = LowestPreTileLevel(settings_, plan_.Written);
  LogTask("切片级别：" + std::to_string(plan_.Written.front().Level) + "-" +
          std::to_string(plan_.Written.back().Level) + " 级，" + std::to_string(settings_.TilePixels) +
          " 像素");
  if (settings_.TilePixels == 512 && settings_.TileZoom >= 2)
    LogTask("切片尺寸为 512 像素，TileZoom 设置不起作用");
  return Ok();
}

Status CutRun::CheckDiskSpace() const {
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

Status CutRun::Preflight() const {
  // An archive of another map that this cut's file name would replace.
  if (auto s = CheckArchiveOwner(settings_, plan_.OutputDir); !s) return s;
  // The finished cut renames its page (and a folder cut its tiles) into
  // the output folder; a file where the tiles folder goes is the user's
  // and is never swapped away.
  if (auto s = ProveWritable(util::Utf8Path(plan_.OutputDir)); !s) return s;
  if (!WritesArchive(settings_)) {
    if (auto s = util::MakeDirs(util::paths::TilesDir(plan_.OutputDir)); !s) return s;
    if (auto s = ProveWritable(util::Utf8Path(util::paths::TilesDir(plan_.TilesBase))); !s) return s;
  }
  return ProveWritable(util::Utf8Path(plan_.CacheDir));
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

}  // namespace velto::logic
