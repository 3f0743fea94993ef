#include "logic/compress.h"
#include "logic/thread_budget.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "log/log.h"
#include "util/paths.h"
#include "util/worker_pool.h"
#include "util/fs.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};

// The entries of a folder in byte-wise name order; links count as what they
// are, not as what they point to.
Result<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(util::Utf8Path(path), ec);
  if (ec) return Fail("open " + path + ": " + ec.message());
  std::vector<FolderEntry> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Fail("readdir " + path + ": " + ec.message());
    std::error_code typeEc;
    const fs::file_status st = it->symlink_status(typeEc);
    entries.push_back({util::PathUtf8(it->path().filename()),
                       !typeEc && st.type() == fs::file_type::directory});
  }
  if (ec) return Fail("readdir " + path + ": " + ec.message());
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

std::string Join(const std::string& folder, const std::string& name) {
  return util::PathUtf8(util::Utf8Path(folder) / util::Utf8Path(name));
}

// Full paths of a folder's tile files (PNG, or WebP for a WebP cut), in
// name order.
std::vector<std::string> PngFiles(const std::string& folder,
                                  const std::vector<FolderEntry>& entries,
                                  std::string_view ext = "png") {
  std::vector<std::string> files;
  for (const auto& e : entries) {
    if (IsTileFile(e.name, e.isFolder, ext)) files.push_back(Join(folder, e.name));
  }
  return files;
}

// Depth-first walk calling `visit` for every folder, `root` first (a link
// given as the root is followed, links inside are not). Stops at the first
// folder that cannot be looked up or listed, after visiting it.
Status WalkFolders(const std::string& root, const std::function<void(const std::string&)>& visit) {
  std::error_code ec;
  const fs::file_status st = fs::status(util::Utf8Path(root), ec);
  if (ec) return Fail("stat " + root + ": " + ec.message());
  if (st.type() != fs::file_type::directory) return Ok();

  std::function<Status(const std::string&)> walk = [&](const std::string& folder) -> Status {
    visit(folder);
    auto entries = ListFolder(folder);
    if (!entries) return Fail(entries.error());
    for (const auto& e : *entries) {
      if (!e.isFolder) continue;
      if (auto s = walk(Join(folder, e.name)); !s) return s;
    }
    return Ok();
  };
  return walk(root);
}

// Only the tiles a cut writes are counted, never other PNG files that
// happen to lie in the output folder.
std::string TilesRoot(const CutPlan& plan) { return util::paths::TilesDir(plan.TileRoot()); }

// True for a PNG whose header says palette colour: a quantised tile. A
// tile that could not reach the quality floor is RGB or RGBA.
bool IsPalettePng(const std::string& path) {
  util::ScopedFd in(util::sys::OpenFd(path, util::sys::kRead));
  char header[26] = {};
  if (in.get() < 0 ||
      util::sys::PReadFd(in.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
    return false;
  return header[25] == 3;
}

// The number in a level folder's name, or nullopt for any other name.
std::optional<int64_t> LevelOf(const std::string& name) {
  int64_t level = 0;
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, level);
  if (ec != std::errc() || ptr != end || name.empty()) return std::nullopt;
  return level;
}

// Adds the PNG files under `folder` (a folder's own files before those of
// its subfolders, links not followed); fails at the first folder that
// cannot be listed.
Status CollectPngFiles(const std::string& folder, std::vector<std::string>& files) {
  auto entries = ListFolder(folder);
  if (!entries) return Fail(entries.error());
  for (auto& f : PngFiles(folder, *entries)) files.push_back(std::move(f));
  for (const auto& e : *entries) {
    if (!e.isFolder) continue;
    if (auto s = CollectPngFiles(Join(folder, e.name), files); !s) return s;
  }
  return Ok();
}

}  // namespace

bool IsPng(std::string_view name, bool isFolder) { return IsTileFile(name, isFolder, "png"); }

bool IsTileFile(std::string_view name, bool isFolder, std::string_view ext) {
  if (isFolder) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view found = name.substr(dot + 1);
  if (found == ext) return true;
  // The whole extension in capitals counts too (".PNG"), mixed cases never.
  if (found.size() != ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (found[i] != static_cast<char>(ext[i] - 'a' + 'A')) return false;
  return true;
}

Result<int64_t> CountCompressedTiles(const StageContext& ctx) {
  const std::string root = TilesRoot(ctx.plan);
  auto entries = ListFolder(root);
  if (!entries) return FailWrap("切片统计失败: ", entries.error());

  // PNG files lying in the tiles folder itself count without a level line.
  std::vector<std::string> loose = PngFiles(root, *entries);
  struct LevelFiles {
    std::optional<int64_t> level;
    std::string name;
    std::vector<std::string> files;
  };
  std::vector<LevelFiles> levels;
  int64_t total = static_cast<int64_t>(loose.size());
  for (const auto& e : *entries) {
    if (!e.isFolder) continue;
    std::vector<std::string> files;
    if (auto listed = CollectPngFiles(Join(root, e.name), files); !listed)
      return FailWrap("切片统计失败: ", listed.error());
    total += static_cast<int64_t>(files.size());
    levels.push_back({LevelOf(e.name), e.name, std::move(files)});
  }
  // Levels low to high; folders that are no level after them by name.
  std::stable_sort(levels.begin(), levels.end(), [](const LevelFiles& a, const LevelFiles& b) {
    if (a.level.has_value() != b.level.has_value()) return a.level.has_value();
    return a.level.has_value() && *a.level < *b.level;
  });

  int64_t done = static_cast<int64_t>(loose.size());
  ctx.Report(done, total);
  for (const LevelFiles& level : levels) {
    if (ctx.StopRequested()) return Fail(CutStopped());
    if (level.files.empty()) continue;
    int64_t kept = 0;
    for (const std::string& file : level.files) {
      if (!IsPalettePng(file)) ++kept;
      if (++done % 64 == 0) ctx.Report(done, total);
    }
    ctx.Report(done, total);
    const std::string name = level.level ? std::to_string(*level.level) : level.name;
    log::Info(ctx.settings.Id, "压缩切片 第 " + name + " 级，" +
                                   std::to_string(level.files.size()) + " 个文件");
    if (kept > 0) {
      log::Info(ctx.settings.Id,
                "其中 " + std::to_string(kept) + " 个文件无法在质量要求内压缩，已保留原图");
    }
  }
  log::Info(ctx.settings.Id, "总切片数: " + std::to_string(total));
  return total;
}

Result<int64_t> CountPNGsInDir(const StageContext& ctx) {
  std::mutex mu;
  int64_t count = 0;
  Status walked;
  {
    util::WorkerPool workers(TileCountingThreads(), kFolderQueueCapacity);
    walked = WalkFolders(TilesRoot(ctx.plan), [&](const std::string& folder) {
      workers.Submit([&, folder] {
        auto entries = ListFolder(folder);
        if (!entries) {
          log::Info(ctx.settings.Id, "读取目录失败（统计）: " + folder);
          return;
        }
        const size_t n = PngFiles(folder, *entries, ctx.plan.TileExt).size();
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
