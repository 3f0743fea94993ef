#include "logic/compress.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"
#include "util/exe_dir.h"
#include "util/paths.h"
#include "util/fs.h"
#include "logic/cut_journal.h"
#include "util/process.h"
#include "util/worker_pool.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kToolName = "pngquant.exe";
#else
constexpr const char* kToolName = "pngquant";
#endif

// pngquant's exit status when a file cannot reach the --quality floor; it
// leaves such a file as it was and goes on with the rest of the batch.
constexpr int kQualityTooLow = 99;

// pngquant's options for every batch; the batch's files follow them.
const std::vector<std::string>& pngquantOptions() {
  static const std::vector<std::string> options = {
      "--force", "--strip", "--speed", "11", "--quality", "50-100",
      "--ext",   ".png",    "--nofs",  "256"};
  return options;
}

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};

// The entries of a folder in byte-wise name order; links count as what they
// are, not as what they point to.
Result<std::vector<FolderEntry>> listFolder(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return Fail("open " + path + ": " + ec.message());
  std::vector<FolderEntry> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Fail("readdir " + path + ": " + ec.message());
    std::error_code typeEc;
    const fs::file_status st = it->symlink_status(typeEc);
    entries.push_back({it->path().filename().string(),
                       !typeEc && st.type() == fs::file_type::directory});
  }
  if (ec) return Fail("readdir " + path + ": " + ec.message());
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

std::string join(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

// Full paths of a folder's PNG files, in name order.
std::vector<std::string> pngFiles(const std::string& folder,
                                  const std::vector<FolderEntry>& entries) {
  std::vector<std::string> files;
  for (const auto& e : entries) {
    if (IsPng(e.name, e.isFolder)) files.push_back(join(folder, e.name));
  }
  return files;
}

// Depth-first walk calling `visit` for every folder, `root` first (a link
// given as the root is followed, links inside are not). Stops at the first
// folder that cannot be looked up or listed, after visiting it.
Status walkFolders(const std::string& root, const std::function<void(const std::string&)>& visit) {
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (ec) return Fail("stat " + root + ": " + ec.message());
  if (st.type() != fs::file_type::directory) return Ok();

  std::function<Status(const std::string&)> walk = [&](const std::string& folder) -> Status {
    visit(folder);
    auto entries = listFolder(folder);
    if (!entries) return Fail(entries.error());
    for (const auto& e : *entries) {
      if (!e.isFolder) continue;
      if (auto s = walk(join(folder, e.name)); !s) return s;
    }
    return Ok();
  };
  return walk(root);
}

// pngquant names its output after the input with the extension replaced by
// --ext, matching ".png" in any case, so on a case-sensitive file system
// "x.PNG" comes out as a new file "x.png" beside it. This moves such output
// back over its input, as a case-insensitive system would have written it.
// An "x.png" that is itself one of the folder's files is left alone.
Status restoreUpperCaseNames(const std::vector<std::string>& batch,
                             const std::set<std::string>& folderFiles) {
#ifdef _WIN32
  (void)batch;
  (void)folderFiles;
#else
  for (const auto& file : batch) {
    if (!file.ends_with(".PNG")) continue;
    const std::string written = file.substr(0, file.size() - 4) + ".png";
    if (folderFiles.contains(written)) continue;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(written, ec))) continue;
    fs::rename(written, file, ec);
    if (ec) return Fail("rename " + written + " " + file + ": " + ec.message());
  }
#endif
  return Ok();
}

// Only the tiles a cut writes are compressed and counted, never other PNG
// files that happen to lie in the output folder.
std::string TilesRoot(const CutPlan& plan) { return util::paths::TilesDir(plan.OutputDir); }

// True for a PNG whose header says palette colour, which is what pngquant
// writes; the cut's own tiles are RGB or RGBA.
bool isPalettePng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[26] = {};
  if (!in.read(header, sizeof header)) return false;
  return header[25] == 3;
}

std::string countedText(const std::string& folder, size_t n) {
  return folder + " （共 " + std::to_string(n) + " 张图片）";
}

// State shared by the compression workers.
class Compressor {
 public:
  Compressor(const StageContext& ctx, std::string tool, int64_t total)
      : ctx_(ctx), id_(ctx.settings.Id), tool_(std::move(tool)), total_(total) {}

  void HandleFolder(const std::string& folder) {
    try {
      compressFolder(folder);
    } catch (const std::exception& e) {
      addFailure(Error("压缩失败: " + std::string(e.what()) + "\n输出: \n目录: " + folder));
    }
  }

  CompressResult Take() {
    CompressResult out;
    out.Count = count_;
    if (failures_.size() == 1) {
      out.Err = Fail(failures_.front());
    } else if (!failures_.empty()) {
      std::string text = failures_.front().message();
      for (size_t i = 1; i < failures_.size(); ++i) text += "; " + failures_[i].message();
      out.Err = Fail(std::move(text));
    }
    return out;
  }

 private:
  void compressFolder(const std::string& folder) {
    auto entries = listFolder(folder);
    if (!entries) {
      log::Info(id_, "读取目录失败: " + folder);
      return;
    }
    const std::vector<std::string> files = pngFiles(folder, *entries);
    if (files.empty()) return;
    const std::set<std::string> folderFiles(files.begin(), files.end());
    log::Info(id_, "准备压缩目录: " + countedText(folder, files.size()));

    removeLeftovers(folder, *entries);

    for (size_t first = 0, batchIndex = 0; first < files.size();
         first += kCompressBatchSize, ++batchIndex) {
      if (ctx_.StopRequested()) return;
      const size_t last = std::min(first + kCompressBatchSize, files.size());
      const int64_t size = static_cast<int64_t>(last - first);
      // A batch a stopped cut finished stays as it is.
      if (ctx_.journal != nullptr && ctx_.journal->BatchCompressed(folder, batchIndex)) {
        log::Info(id_, "复用上次压缩的切片：" + folder + " 第 " + std::to_string(first + 1) +
                           " ~ " + std::to_string(last) + " 个文件");
        batchDone(size);
        continue;
      }
      const std::vector<std::string> batch(files.begin() + static_cast<std::ptrdiff_t>(first),
                                          files.begin() + static_cast<std::ptrdiff_t>(last));
      // pngquant replaces each file whole (it writes a temporary file and
      // renames it), and the cut's own tiles are never palette images: a
      // palette tile of a batch cut short is done and is not quantised twice.
      std::vector<std::string> todo;
      for (const auto& file : batch)
        if (!isPalettePng(file)) todo.push_back(file);
      Result<util::ProcessResult> run = util::ProcessResult{.ExitCode = 0};
      if (!todo.empty()) {
        std::vector<std::string> args = pngquantOptions();
        args.insert(args.end(), todo.begin(), todo.end());
        run = util::RunProcess(tool_, args, ctx_.stop);
      }
      if (ctx_.StopRequested()) return;
      Status restored = restoreUpperCaseNames(batch, folderFiles);
      log::Info(id_, "开始压缩 " + folder + " 第 " + std::to_string(first + 1) + " ~ " +
                         std::to_string(last) + " 个文件");
      std::string reason;
      std::string output;
      if (run && run->Signal == 0 && run->ExitCode == kQualityTooLow && restored) {
        // Files that cannot reach the quality floor stay as they were, which
        // is a valid tile: count them with the rest and say how many.
        const int64_t kept = std::count_if(batch.begin(), batch.end(),
                                           [](const std::string& f) { return !isPalettePng(f); });
        log::Info(id_, "其中 " + std::to_string(kept) + " 个文件无法在质量要求内压缩，已保留原图");
        batchFinished(folder, batchIndex, size);
        continue;
      }
      if (!run) {
        reason = run.error().message();
      } else if (!run->Succeeded()) {
        reason = run->StatusText();
        output = std::move(run->Output);
      } else if (!restored) {
        reason = restored.error().message();
        output = std::move(run->Output);
      } else {
        batchFinished(folder, batchIndex, size);
        continue;
      }
      addFailure(Error("压缩失败: " + reason + "\n输出: " + output + "\n目录: " + folder));
      batchDone(0);
    }

    log::Info(id_, "完成压缩目录: " + countedText(folder, files.size()));
  }

  // A compressed batch counts, is recorded, and moves the progress.
  void batchFinished(const std::string& folder, size_t batchIndex, int64_t size) {
    if (ctx_.journal != nullptr) (void)ctx_.journal->MarkBatchCompressed(folder, batchIndex);
    batchDone(size);
  }

  // Reported under the lock, so the reports arrive in the order of the
  // count and the percent only rises.
  void batchDone(int64_t compressed) {
    std::lock_guard lock(mu_);
    count_ += compressed;
    done_ += compressed;
    ctx_.Report(done_, total_);
  }

  // Temporary files of a pngquant run that was ended part way.
  static void removeLeftovers(const std::string& folder, const std::vector<FolderEntry>& entries) {
    for (const auto& e : entries) {
      if (e.isFolder || !(e.name.ends_with(".png.tmp") || e.name.ends_with(".PNG.tmp"))) continue;
      std::error_code ec;
      fs::remove(join(folder, e.name), ec);
    }
  }

  void addFailure(Error e) {
    std::lock_guard lock(failuresMu_);
    failures_.push_back(std::move(e));
  }

  const StageContext& ctx_;
  const int64_t id_;
  const std::string tool_;
  const int64_t total_;

  std::mutex mu_;  // count_, done_ and the progress reports
  int64_t count_ = 0;
  int64_t done_ = 0;

  std::mutex failuresMu_;
  std::vector<Error> failures_;
};

}  // namespace

std::string PngquantToolPath() { return (fs::path(util::paths::ToolsDir()) / kToolName).string(); }

std::vector<std::string> PngquantPlaces() {
  std::vector<std::string> places = {PngquantToolPath()};
  if (const std::string exeDir = util::RealExeDir(); !exeDir.empty())
    places.push_back((fs::path(exeDir) / "tools" / kToolName).string());
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const size_t sep = rest.find(':');
      const std::string_view dir = rest.substr(0, sep);
      // Relative entries (an empty one is the current folder) depend on
      // where the program happens to be started: no place for a tool it
      // runs on the user's files.
      if (!dir.empty() && fs::path(dir).is_absolute())
        places.push_back((fs::path(dir) / kToolName).string());
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 1);
    }
  }
  return places;
}

Result<std::string> FindPngquant() {
  const std::vector<std::string> places = PngquantPlaces();
  for (const std::string& place : places) {
    if (::access(place.c_str(), X_OK) != 0) continue;
    std::error_code ec;
    if (fs::is_regular_file(place, ec)) return place;
  }
  return Fail("未找到 pngquant 工具: " + places.front());
}

bool IsPng(std::string_view name, bool isFolder) {
  if (isFolder) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  return ext == ".png" || ext == ".PNG";
}

CompressResult CompressPNGsInDirForPngquant(const StageContext& ctx) {
  auto tool = FindPngquant();
  if (!tool) return {0, Fail(tool.error())};

  // The tiles to compress are the stage's units.
  int64_t total = 0;
  (void)walkFolders(TilesRoot(ctx.plan), [&](const std::string& folder) {
    if (auto entries = listFolder(folder))
      total += static_cast<int64_t>(pngFiles(folder, *entries).size());
  });
  ctx.Report(0, total);

  Compressor compressor(ctx, *tool, total);
  {
    util::WorkerPool workers(util::LogicalProcessors(), kFolderQueueCapacity);
    // A walk that stops early leaves the folders met so far to the workers.
    (void)walkFolders(TilesRoot(ctx.plan), [&](const std::string& folder) {
      workers.Submit([&compressor, folder] { compressor.HandleFolder(folder); });
    });
    workers.Wait();
  }
  CompressResult result = compressor.Take();
  if (ctx.StopRequested()) result.Err = Fail(CutStopped());
  return result;
}

Result<int64_t> CountPNGsInDir(const StageContext& ctx) {
  std::mutex mu;
  int64_t count = 0;
  Status walked;
  {
    util::WorkerPool workers(util::LogicalProcessors(), kFolderQueueCapacity);
    walked = walkFolders(TilesRoot(ctx.plan), [&](const std::string& folder) {
      workers.Submit([&, folder] {
        auto entries = listFolder(folder);
        if (!entries) {
          log::Info(ctx.settings.Id, "读取目录失败（统计）: " + folder);
          return;
        }
        const size_t n = pngFiles(folder, *entries).size();
        if (n == 0) return;
        std::lock_guard lock(mu);
        count += static_cast<int64_t>(n);
      });
    });
    workers.Wait();
  }
  if (!walked) return FailWrap("切片统计失败: ", walked.error());
  log::Info(ctx.settings.Id, "总切片数: " + std::to_string(count));
  return count;
}

}  // namespace velto::logic
