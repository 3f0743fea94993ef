/*
 * Keeps each task's configuration as an ini file in a numbered folder under the tasks root, and
 * reads or writes those folders on every call. Init must run first: it records whether the root
 * could be made, and each operation below that calls Root fails with kNoTasksDir when it could
 * not. Create scans folder names for the next id under a mutex, makes the folder and then saves.
 * ListIds, GetList and GetConfig scan the folders and load files, and Update checks settings
 * before it saves. SaveTaskConfig and LoadTaskConfig convert between TaskConfig and the [user] and
 * [system] sections, and Delete retries folder removal through a remover that can be replaced.
 */
#include "task/task_store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "models/general_config.h"
#include "task/ini.h"
#include "task/settings_check.h"
#include "util/console.h"
#include "util/paths.h"
#include "util/fs.h"
#include "util/number_format.h"
#include "util/utf8_path.h"

namespace velto::task {
namespace fs = std::filesystem;
using models::TaskConfig;

namespace {

// Whether start-up could make the tasks folder; without it every task
// operation fails and none touches the file system.
std::atomic<bool> g_available{false};

// Serialises id allocation with folder creation within the process.
std::mutex g_createMu;

// The failure returned by operations that find Root empty, either directly or wrapped by their
// callers.
const char* kNoTasksDir = "tasks 文件夹不可用";

// A save that met the folder while Delete emptied it has put its file back
// by the time the next try runs; a few tries with short pauses outlast it.
constexpr int kDeleteAttempts = 5;
// The pause grows with the attempt number: 20, 40, 60 and 80 ms before tries two to five, 200 ms
// in all.
constexpr std::chrono::milliseconds kDeletePause{20};

// Guards g_remover, which SetFolderRemover may replace on one thread while Delete reads it on
// another.
std::mutex g_removerMu;
// Empty by default, and then RemoveFolder falls back to fs::remove_all.
FolderRemover g_remover;

// Copies the remover under the lock and calls it after the lock is released, so a slow remover
// never holds g_removerMu and SetFolderRemover can swap it in the meantime.
std::error_code RemoveFolder(const std::string& dir) {
  FolderRemover remover;
  {
    std::lock_guard lock(g_removerMu);
    remover = g_remover;
  }
  std::error_code ec;
  if (remover) return remover(dir);
  // The error_code overload reports failure through ec instead of throwing, and a path that is
  // already gone is not an error.
  fs::remove_all(util::Utf8Path(dir), ec);
  return ec;
}

// An empty string signals that the tasks folder is unavailable, and callers test empty() instead
// of the flag.
std::string Root() {
  return g_available.load() ? util::paths::TasksDir() : std::string();
}

// A folder name that reads as a decimal integer: optional sign, digits,
// within the 64-bit range.
std::optional<int64_t> DecimalName(const std::string& name) {
  // Examples: "+42" gives 42, "-7" gives -7, "007" gives 7, while "", "-", "1e3" and
  // "9223372036854775808" (out of range for from_chars) give nullopt.
  std::string_view s = name;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars does not accept a leading '+', so the sign is stripped above and only a '-' is put
  // back.
  std::string digits = (negative ? "-" : "") + std::string(s);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// isDir is false both for non-folders and for entries whose status could not be read.
struct Entry {
  std::string name;
  bool isDir;
};

Result<std::vector<Entry>> ReadEntries(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(util::Utf8Path(dir), ec);
  if (ec) return Fail("open " + dir + ": " + ec.message());
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("readdir " + dir + ": " + ec.message());
    std::error_code sec;
    // A failed status query on one entry marks it as not a folder instead of failing the whole
    // listing.
    bool isDir = it->is_directory(sec);
    entries.push_back({util::PathUtf8(it->path().filename()), isDir});
  }
  // An error from the last increment also ends the loop, so it is checked again here.
  if (ec) return Fail("readdir " + dir + ": " + ec.message());
  // Sorting by name gives callers the same order whatever order the file system returns.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Sets every field of `config` whose key `section` holds.
Status MapSection(const ini::Section& section, TaskConfig& config) {
  // In each helper, an absent or empty value, or one that fails to parse, leaves the field as it
  // was, so defaults or a value from an earlier section survive.
  auto text = [&](const char* key, std::string& field) {
    if (const std::string* v = section.Find(key); v && !v->empty()) field = *v;
  };
  auto integer = [&](const char* key, int64_t& field) {
    if (const std::string* v = section.Find(key); v && !v->empty())
      if (auto n = ini::ParseInt(*v)) field = *n;
  };
  auto real = [&](const char* key, double& field) {
    if (const std::string* v = section.Find(key); v && !v->empty())
      if (auto n = ini::ParseDouble(*v)) field = *n;
  };
  auto boolean = [&](const char* key, bool& field) {
    if (const std::string* v = section.Find(key); v && !v->empty())
      if (auto b = ini::ParseBool(*v)) field = *b;
  };
  // These two fields are tables, so a non-empty key with either name fails the whole load instead
  // of being ignored.
  for (const char* table : {"PreLevelTilesInfo", "SourceImages"}) {
    if (const std::string* v = section.Find(table); v && !v->empty())
      return Fail(std::string("set field \"") + table + "\": a table cannot be read from a key");
  }
  text("Name", config.Name);
  real("StartLng", config.StartLng);
  real("StartLat", config.StartLat);
  integer("OriginalLevel", config.OriginalLevel);
  text("SourcePath", config.SourcePath);
  text("OutputPath", config.OutputPath);
  text("CoordinateSystem", config.CoordinateSystem);
  boolean("Compress", config.Compress);
  // Read like any other key, but GetConfig then overwrites it with the folder's number.
  integer("Id", config.Id);
  integer("TileSize", config.TileSize);
  integer("TileZoom", config.TileZoom);
  integer("MinLevel", config.MinLevel);
  text("CachePath", config.CachePath);
  integer("PreCutSize", config.PreCutSize);
  integer("SourceImagesRow", config.SourceImagesRow);
  integer("SourceImagesCol", config.SourceImagesCol);
  integer("AllWidth", config.AllWidth);
  integer("AllHeight", config.AllHeight);
  text("OutputFormat", config.OutputFormat);
  text("TileFormat", config.TileFormat);
  integer("WebpQuality", config.WebpQuality);
  text("PngDeflate", config.PngDeflate);
  integer("JpegQuality", config.JpegQuality);
  text("Background", config.Background);
  text("TileLayout", config.TileLayout);
  integer("TilePixels", config.TilePixels);
  integer("LowestLevel", config.LowestLevel);
  integer("HighestLevel", config.HighestLevel);
  text("Attribution", config.Attribution);
  return Ok();
}

}  // namespace

std::string TasksRootDir() { return Root(); }

std::string TaskDir(int64_t id) { return util::paths::TaskDir(id); }

// Creates the folder and its parents and prints a console line either way. It neither reads nor
// sets g_available.
Result<std::string> EnsureTasksDir() {
  std::string path = util::paths::TasksDir();
  if (auto s = util::MakeDirs(path); !s) {
    util::ConsoleLine("创建 tasks 文件夹失败： " + s.error().message());
    return Fail(s.error());
  }
  util::ConsoleLine("已确认缓存目录：" + path);
  return path;
}

void Init() {
  auto root = EnsureTasksDir();
  g_available.store(root.has_value());
  // GlobalConfig is reset on every call, whether or not the folder could be made.
  models::GlobalConfig = models::GeneralConfig{.SingleImageMaxSize = 99999};
  if (!root) return;
  // Leftovers only take space and are tried again at the next start, so a
  // failure here is not reported.
  auto entries = ReadEntries(*root);
  // When the root cannot be read, clean-up is skipped without a message.
  if (!entries) return;
  for (const auto& e : *entries) {
    const auto id = DecimalName(e.name);
    // Only folders whose names parse as numbers are treated as tasks, so other entries are left
    // alone.
    if (!e.isDir || !id) continue;
    for (const std::string& file : {util::paths::TaskConfigPath(*id), util::paths::TaskProgressPath(*id)})
      (void)util::RemoveStaleAtomicTemps(file);
  }
}

// The result is one past the largest numbered folder, whether or not that folder holds config.ini.
// With folders 3 and 10 it is 11, with none it is 1, and negative names never lift maxId above 0.
// This function takes no lock itself: Create holds g_createMu around it.
Result<int64_t> GenerateTaskId() {
  std::string root = Root();
  if (root.empty()) return Fail(kNoTasksDir);
  auto entries = ReadEntries(root);
  if (!entries) return Fail(entries.error());
  int64_t maxId = 0;
  for (const auto& e : *entries) {
    if (!e.isDir) continue;
    if (auto n = DecimalName(e.name)) maxId = std::max(maxId, *n);
  }
  // Guards the +1 below against signed overflow.
  if (maxId == std::numeric_limits<int64_t>::max()) return Fail("任务ID已用尽");
  return maxId + 1;
}

Result<int64_t> Create(TaskConfig config) {
  int64_t id = 0;
  {
    std::lock_guard lock(g_createMu);
    auto next = GenerateTaskId();
    if (!next) return FailWrap("分配任务ID失败: ", next.error());
    id = *next;
    // Making the folder while the lock is held is what reserves the id: the next scan sees the
    // folder and moves past it.
    if (auto s = util::MakeDirs(TaskDir(id)); !s) return FailWrap("创建任务目录失败: ", s.error());
  }
  // Any Id the caller set is replaced by the allocated one.
  config.Id = id;
  // The save runs outside the lock. If it fails, the empty folder still holds the id, and ListIds
  // skips that folder because it has no config.ini.
  if (auto s = SaveTaskConfig(util::paths::TaskConfigPath(id), config); !s)
    return FailWrap("保存任务配置失败: ", s.error());
  return id;
}

Result<std::vector<int64_t>> ListIds() {
  std::string root = Root();
  if (root.empty()) return Fail(Error::Wrap("读取任务目录失败: ", Error(kNoTasksDir)));
  auto entries = ReadEntries(root);
  if (!entries) return FailWrap("读取任务目录失败: ", entries.error());
  std::vector<int64_t> ids;
  for (const auto& e : *entries) {
    if (!e.isDir) continue;
    auto id = DecimalName(e.name);
    // A folder without config.ini is skipped, which also hides a Create that has made its folder
    // but not yet saved.
    if (!id || !util::PathExists(util::paths::TaskConfigPath(*id))) continue;
    ids.push_back(*id);
  }
  // Sorted in descending order, so the largest (most recently allocated) id comes first.
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

Result<std::vector<TaskConfig>> GetList() {
  auto ids = ListIds();
  if (!ids) return Fail(ids.error());
  std::vector<TaskConfig> list;
  for (int64_t id : *ids) {
    // A config that fails to load is dropped without a message, so one broken file does not hide
    // the others.
    if (auto config = GetConfig(id)) list.push_back(std::move(*config));
  }
  return list;
}

Result<TaskConfig> GetConfig(int64_t id) {
  if (Root().empty()) return Fail(kNoTasksDir);
  std::string path = util::paths::TaskConfigPath(id);
  if (!util::PathExists(path)) return Fail("任务配置文件不存在");
  auto config = LoadTaskConfig(path);
  // The folder's number wins over the file's Id, so a later save returns to this folder.
  if (config) config->Id = id;
  return config;
}

Status Update(const TaskConfig& c) {
  // Settings are checked before availability, so invalid settings fail even when the tasks folder
  // is missing.
  if (auto checked = CheckSettings(c); !checked) return checked;
  if (Root().empty()) return Fail(kNoTasksDir);
  std::string dir = TaskDir(c.Id);
  // The folder must already exist, so Update never creates a task under an id that was not
  // allocated.
  if (!util::PathExists(dir)) return Fail("任务不存在");
  return SaveTaskConfig(util::paths::TaskConfigPath(c.Id), c);
}

Status Delete(int64_t id) {
  if (Root().empty()) return Fail(kNoTasksDir);
  std::string dir = TaskDir(id);
  if (!util::PathExists(dir)) return Fail("任务不存在");
  std::error_code ec;
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kDeletePause * attempt);
    ec = RemoveFolder(dir);
    // The attempt succeeds when removal reported no error, or when the folder is gone despite an
    // error.
    if (!ec || !util::PathExists(dir)) return Ok();
  }
  // Reports the error from the last attempt.
  return FailWrap("删除任务失败: ", Error("remove " + dir + ": " + ec.message()));
}

void SetFolderRemover(FolderRemover remover) {
  std::lock_guard lock(g_removerMu);
  g_remover = std::move(remover);
}

Status SaveTaskConfig(const std::string& path, const TaskConfig& c) {
  using std::to_string;
  ini::Document doc;
  ini::Section user{"user", {}};
  // The first eight keys are always written, in this order.
  user.Keys = {
      {"Name", ini::QuoteValue(c.Name)},
      {"StartLng", util::FormatFloat(c.StartLng)},
      {"StartLat", util::FormatFloat(c.StartLat)},
      {"OriginalLevel", to_string(c.OriginalLevel)},
      {"SourcePath", ini::QuoteValue(c.SourcePath)},
      {"OutputPath", ini::QuoteValue(c.OutputPath)},
      {"CoordinateSystem", ini::QuoteValue(c.CoordinateSystem)},
      {"Compress", c.Compress ? "true" : "false"},
  };
  // Written only when they differ from the defaults, each on its own, so
  // that the file of a map that keeps a folder of PNG tiles stays as it
  // always was; an absent key reads back as its default.
  const models::TaskConfig defaults;
  // The comparison is against a default-constructed TaskConfig, so changing a default in the model
  // changes which files carry the key.
  if (c.OutputFormat != defaults.OutputFormat)
    user.Keys.emplace_back("OutputFormat", ini::QuoteValue(c.OutputFormat));
  if (c.TileFormat != defaults.TileFormat)
    user.Keys.emplace_back("TileFormat", ini::QuoteValue(c.TileFormat));
  if (c.WebpQuality != defaults.WebpQuality)
    user.Keys.emplace_back("WebpQuality", to_string(c.WebpQuality));
  if (c.PngDeflate != defaults.PngDeflate)
    user.Keys.emplace_back("PngDeflate", ini::QuoteValue(c.PngDeflate));
  if (c.JpegQuality != defaults.JpegQuality)
    user.Keys.emplace_back("JpegQuality", to_string(c.JpegQuality));
  if (c.Background != defaults.Background)
    user.Keys.emplace_back("Background", ini::QuoteValue(c.Background));
  if (c.TileLayout != defaults.TileLayout)
    user.Keys.emplace_back("TileLayout", ini::QuoteValue(c.TileLayout));
  if (c.TilePixels != defaults.TilePixels)
    user.Keys.emplace_back("TilePixels", to_string(c.TilePixels));
  if (c.LowestLevel != defaults.LowestLevel)
    user.Keys.emplace_back("LowestLevel", to_string(c.LowestLevel));
  if (c.HighestLevel != defaults.HighestLevel)
    user.Keys.emplace_back("HighestLevel", to_string(c.HighestLevel));
  if (c.Attribution != defaults.Attribution)
    user.Keys.emplace_back("Attribution", ini::QuoteValue(c.Attribution));
  ini::Section system{"system", {}};
  system.Keys = {
      {"Id", to_string(c.Id)},
      {"TileSize", to_string(c.TileSize)},
      {"TileZoom", to_string(c.TileZoom)},
      {"MinLevel", to_string(c.MinLevel)},
      {"CachePath", ini::QuoteValue(c.CachePath)},
      {"PreCutSize", to_string(c.PreCutSize)},
      {"SourceImagesRow", to_string(c.SourceImagesRow)},
      {"SourceImagesCol", to_string(c.SourceImagesCol)},
  };
  // [user] is written before [system]; LoadTaskConfig maps them in that same order.
  doc.Sections = {std::move(user), std::move(system)};
  // Init removes any temporary file left by a write that was cut short.
  return util::WriteFileAtomic(path, ini::Render(doc));
}

Result<TaskConfig> LoadTaskConfig(const std::string& path) {
  // Larger files and files that are not regular are refused before any parsing.
  auto text = util::ReadRegularFile(path, kMaxTaskFileBytes);
  if (!text) return Fail(text.error());
  auto doc = ini::Parse(*text);
  if (!doc) return Fail(doc.error());
  TaskConfig config;
  // Keys outside any section are mapped first, then [user], then [system]. A later section
  // overwrites a key that an earlier one set.
  const std::pair<const char*, const char*> order[] = {
      {"", "配置映射失败: "}, {"user", "用户配置映射失败: "}, {"system", "系统配置映射失败: "}};
  for (const auto& [name, prefix] : order) {
    const ini::Section* section = doc->Find(name);
    // A missing section is skipped, so a file with no sections loads as all defaults.
    if (!section) continue;
    if (auto s = MapSection(*section, config); !s) return FailWrap(prefix, s.error());
  }
  return config;
}

}  // namespace velto::task
