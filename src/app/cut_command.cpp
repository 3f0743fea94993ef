#include "app/cut_command.h"


#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cut_estimate_print.h"
#include "app/cut_stream.h"
#include "logic/progress.h"
#include "logic/start.h"
#include "task/preview_server.h"
#include "task/settings_check.h"
#include "task/task_store.h"
#include "util/fs_remove.h"
#include "util/fs.h"
#include "util/number_parse.h"
#include "util/stop_signals.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::app {
namespace {

const char* kCutUsage =
    "用法：velto-slice cut <地图编号> [输出选项] [--verbose] [--dry-run]\n"
    "      velto-slice cut --source 文件夹 --output 文件夹 --lng 经度 --lat 纬度 --level 级别\n"
    "                      [--coord wgs84|cgcs2000|gcj02|bd09] [--compress] [--name 名称]\n"
    "                      [输出选项] [--verbose] [--dry-run]\n"
    "输出选项（与地图编号一起给出时，先存入地图的设置）：\n"
    "  --format folder|mbtiles|pmtiles   切片存放方式：文件夹（默认）、MBTiles 或 PMTiles 文件\n"
    "  --tile png|webp|jpeg              切片格式（默认 png）\n"
    "  --webp-quality Q                  WebP 质量：0 为无损（默认），1-100 为有损\n"
    "  --png-deflate stored|fast|smallest PNG 压缩：不压缩（默认）、快速、最小\n"
    "  --jpeg-quality Q                  JPEG 质量：1-100（默认 85）\n"
    "  --background RRGGBB               JPEG 切片中透明部分的背景色（默认 FFFFFF，白色）\n"
    "  --layout xy|xyz|tms               文件夹中切片的目录结构：{z}/{x}_{y}（默认）、\n"
    "                                    {z}/{x}/{y}，或行号从南数起的 TMS\n"
    "  --tile-size 256|512               切片尺寸（默认 256；512 时最高级别少一级）\n"
    "  --min-level N                     只输出不低于第 N 级的切片（0 为不限）\n"
    "  --max-level N                     只输出不高于第 N 级的切片（0 为不限）\n"
    "  --attribution 文字                版权说明，写入 TileJSON、归档元数据和预览页\n"
    "  --verbose                         同时显示诊断信息和切图参数\n"
    "  --dry-run                         只估算切片数、大小和时间，不切图，不创建或保存地图\n"
    "源图文件夹和输出文件夹与已有的地图相同时，第二种形式使用那张地图，从上次停止的地方继续。\n";

// Numbers typed on the command line are decimal, whatever their digits look
// like ("010" is 10): config.ini's integer rules (octal, hex) are not for
// people typing a level or a quality.
std::optional<int64_t> ParseId(const std::string& text) {
  auto id = util::ParseDecimalInt(text);
  if (!id || *id < 1) return std::nullopt;
  return id;
}

// A refusal of a save, for someone typing the value: the choices a value
// check allows follow its message.
std::string WithChoices(const std::string& message) {
  if (message == "输出格式无效") return message + "（可选：folder、mbtiles、pmtiles）";
  if (message == "切片格式无效") return message + "（可选：png、webp、jpeg）";
  if (message == "PNG 压缩方式无效") return message + "（可选：stored、fast、smallest）";
  if (message == "切片目录结构无效") return message + "（可选：xy、xyz、tms）";
  if (message == "坐标系无效") return message + "（可选：wgs84、cgcs2000、gcj02、bd09）";
  return message;
}

// Ctrl-C and SIGTERM during a cut (Ctrl-C, Ctrl-Break or closing the
// console on Windows): the first stops the cut (as the window's stop button
// does) and the command exits with 128 + the signal once the job has ended;
// a second one ends the process at once. A thread of its own asks the job
// to stop: the request may arrive on any thread.
class StopOnSignals {
 public:
  explicit StopOnSignals(int64_t id) : id_(id) {
    auto caught = util::StopSignals::Catch({.SecondEndsProcess = true, .LastWords = "切图已停止\n"});
    if (!caught) return;  // no way to catch them: they end the process as before
    signals_ = std::move(*caught);
    waiter_ = std::thread([this] { Wait(); });
  }
  ~StopOnSignals() {
    done_.store(true);
    if (waiter_.joinable()) waiter_.join();
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  // The signal that stopped the cut, 0 when none did.
  int caught() const { return signals_ ? signals_->Caught() : 0; }

 private:
  void Wait() {
    while (!done_.load())
      if (signals_->WaitFor(std::chrono::milliseconds(100))) (void)logic::RequestStopCut(id_);
  }

  const int64_t id_;
  std::unique_ptr<util::StopSignals> signals_;
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

// Cuts map `id` in the terminal. A map this command created (`created`)
// whose cut was refused before it began (no progress record of it) is not
// kept.
int CutTask(int64_t id, bool verbose, bool created) {
  StopOnSignals signals(id);
  auto job = std::async(std::launch::async, [id] { return logic::StartCutTiles(id); });
  CutStream stream(util::sys::StderrIsTerminal(), verbose);
  while (job.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
    if (auto p = logic::LoadTaskProgressByID(id)) stream.Update(*p);
  }
  Status result = job.get();
  auto last = logic::LoadTaskProgressByID(id);
  // A failure is said once, at the end, with its stage (the log's line).
  std::string failure;
  if (!result) {
    failure = result.error().message();
    if (last && last->Step == models::CutStep::kError && last->Msg.ends_with(failure)) failure = last->Msg;
  }
  if (last) stream.Update(*last, failure);
  stream.Finish();
  if (result) return 0;
  const bool stopped = signals.caught() != 0 || result.error().IsStopped();
  if (stopped) {
    std::cerr << "已停止。继续：velto-slice cut " << id << "\n";
    return signals.caught() != 0 ? 128 + signals.caught() : 1;
  }
  if (created && !last) (void)task::Delete(id);
  std::cerr << failure << "\n";
  return FailureCode(result.error());
}

// The output settings given on the command line, as changes to the map in
// the order given; the ones not given keep the map's values.
struct OutputOptions {
  std::vector<std::function<void(models::TaskConfig&)>> edits;

  bool Any() const { return !edits.empty(); }
  void ApplyTo(models::TaskConfig& config) const {
    for (const auto& edit : edits) edit(config);
  }
};

// One output option: its name, and what it sets from the value typed.
// Numbers that are no whole number are refused with `badNumber`, the words
// a save uses for the setting where there are such words; every value is
// otherwise checked with the map's other settings (task::CheckSettings).
struct OutputOption {
  const char* name;
  const char* badNumber;  // null: a text value
  void (*setText)(models::TaskConfig&, const std::string&);
  void (*setNumber)(models::TaskConfig&, int64_t);
};

const OutputOption kOutputOptions[] = {
    {"--format", nullptr, [](models::TaskConfig& c, const std::string& v) { c.OutputFormat = v; },
     nullptr},
    {"--tile", nullptr, [](models::TaskConfig& c, const std::string& v) { c.TileFormat = v; },
     nullptr},
    {"--webp-quality", "WebP 质量无效，只能在0-100之间", nullptr,
     [](models::TaskConfig& c, int64_t v) { c.WebpQuality = v; }},
    {"--png-deflate", nullptr, [](models::TaskConfig& c, const std::string& v) { c.PngDeflate = v; },
     nullptr},
    {"--jpeg-quality", "JPEG 质量无效，只能在1-100之间", nullptr,
     [](models::TaskConfig& c, int64_t v) { c.JpegQuality = v; }},
    // "#RRGGBB" as a colour is often written; the map keeps RRGGBB.
    {"--background", nullptr,
     [](models::TaskConfig& c, const std::string& v) {
       std::string colour = v.starts_with("#") ? v.substr(1) : v;
       for (char& ch : colour)
         if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
       c.Background = colour;
     },
     nullptr},
    {"--layout", nullptr, [](models::TaskConfig& c, const std::string& v) { c.TileLayout = v; },
     nullptr},
    {"--tile-size", "切片尺寸无效，只能是256或512", nullptr,
     [](models::TaskConfig& c, int64_t v) { c.TilePixels = v; }},
    {"--min-level", "--min-level 不是整数", nullptr,
     [](models::TaskConfig& c, int64_t v) { c.LowestLevel = v; }},
    {"--max-level", "--max-level 不是整数", nullptr,
     [](models::TaskConfig& c, int64_t v) { c.HighestLevel = v; }},
    {"--attribution", nullptr,
     [](models::TaskConfig& c, const std::string& v) { c.Attribution = v; }, nullptr},
};

const OutputOption* FindOutputOption(const std::string& a) {
  for (const OutputOption& option : kOutputOptions)
    if (a == option.name) return &option;
  return nullptr;
}

bool IsOutputOption(const std::string& a) { return FindOutputOption(a) != nullptr; }

// Takes the value of output option `a`. Returns the exit code of a wrong
// command line, or 0.
int TakeOutputOption(const std::string& a, const std::string& v, OutputOptions& o) {
  const OutputOption* option = FindOutputOption(a);
  if (option->setText) {
    o.edits.push_back([set = option->setText, v](models::TaskConfig& c) { set(c, v); });
    return 0;
  }
  const std::optional<int64_t> number = util::ParseDecimalInt(v);
  if (!number) {
    std::cerr << option->badNumber << (std::string(option->badNumber).starts_with("--") ? "：" + v : "")
              << "\n";
    return 2;
  }
  o.edits.push_back([set = option->setNumber, n = *number](models::TaskConfig& c) { set(c, n); });
  return 0;
}

// A wrong command line: what is wrong, then the usage.
int Usage(const std::string& what) {
  std::cerr << what << "\n" << kCutUsage;
  return 2;
}

// A value that is not what its option takes.
int Refused(const std::string& what) {
  std::cerr << what << "\n";
  return 2;
}

struct NewTaskOptions {
  std::string source, output, coord = "wgs84";
  std::optional<std::string> name;
  std::optional<double> lng, lat;
  std::optional<int64_t> level;
  bool compress = false;
  OutputOptions out;
};

// A folder as typed, made absolute and cleaned as the cut cleans it.
std::string AbsoluteFolder(const std::string& typed) {
  std::error_code ec;
  return util::CleanPath(util::PathUtf8(std::filesystem::absolute(util::Utf8Path(typed), ec)));
}

// The newest saved map that cuts `source` into `output` (both cleaned), if
// any: the same command run again goes on with it.
std::optional<models::TaskConfig> MapOf(const std::string& source, const std::string& output) {
  auto maps = task::GetList();
  if (!maps) return std::nullopt;
  for (const models::TaskConfig& map : *maps) {
    if (map.SourcePath.empty() || map.OutputPath.empty()) continue;
    if (AbsoluteFolder(map.SourcePath) == source && AbsoluteFolder(map.OutputPath) == output) return map;
  }
  return std::nullopt;
}

// Cuts saved map `id`, after saving the output options given with it: the
// same checks as a save, so a refused value changes nothing and cuts
// nothing.
int CutSaved(int64_t id, const std::vector<std::string>& options) {
  OutputOptions o;
  bool verbose = false;
  bool dryRun = false;
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& a = options[i];
    if (a == "--verbose") {
      verbose = true;
      continue;
    }
    if (a == "--dry-run") {
      dryRun = true;
      continue;
    }
    if (!IsOutputOption(a)) return Usage("未知选项：" + a);
    if (i + 1 >= options.size()) return Usage("选项 " + a + " 缺少取值");
    if (int code = TakeOutputOption(a, options[++i], o); code != 0) return code;
  }
  auto config = task::GetConfig(id);
  if (!config) {
    const bool missing = !util::PathExists(task::TaskDir(id));
    std::cerr << (missing ? "地图 " + std::to_string(id) + " 不存在：" : std::string()) +
                     config.error().message()
              << "\n";
    return missing ? kExitInvalid : FailureCode(config.error());
  }
  if (dryRun) {
    o.ApplyTo(*config);
    return PrintCheckedEstimate(*config);
  }
  if (o.Any()) {
    o.ApplyTo(*config);
    if (auto s = task::Update(*config); !s) {
      std::cerr << WithChoices(s.error().message()) << "\n";
      return FailureCode(s.error());
    }
  }
  return CutTask(id, verbose, false);
}

// Cuts the mosaic of --source into --output: with the map that already
// does (its settings updated from the options given), or a new one. Every
// option is checked first, as a save checks a map; only then is the output
// folder made and the map created or saved.
int CutNew(const std::vector<std::string>& args) {
  NewTaskOptions o;
  bool verbose = false;
  bool dryRun = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--compress") {
      o.compress = true;
      continue;
    }
    if (a == "--dry-run") {
      dryRun = true;
      continue;
    }
    if (a == "--verbose") {
      verbose = true;
      continue;
    }
    if (a != "--source" && a != "--output" && a != "--lng" && a != "--lat" && a != "--level" &&
        a != "--coord" && a != "--name" && !IsOutputOption(a))
      return Usage("未知选项：" + a);
    if (i + 1 >= args.size()) return Usage("选项 " + a + " 缺少取值");
    const std::string& v = args[++i];
    if (IsOutputOption(a)) {
      if (int code = TakeOutputOption(a, v, o.out); code != 0) return code;
      continue;
    }
    if (a == "--source") o.source = v;
    if (a == "--output") o.output = v;
    if (a == "--coord") o.coord = v;
    if (a == "--name") o.name = v;
    if (a == "--lng" && !(o.lng = util::ParseDecimal(v))) return Refused("--lng 不是数字：" + v);
    if (a == "--lat" && !(o.lat = util::ParseDecimal(v))) return Refused("--lat 不是数字：" + v);
    if (a == "--level" && !(o.level = util::ParseDecimalInt(v))) return Refused("--level 不是整数：" + v);
  }
  std::vector<std::string> missing;
  if (o.source.empty()) missing.push_back("--source");
  if (o.output.empty()) missing.push_back("--output");
  if (!o.lng) missing.push_back("--lng");
  if (!o.lat) missing.push_back("--lat");
  if (!o.level) missing.push_back("--level");
  if (!missing.empty()) {
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : "、") + m;
    return Usage("缺少必需的选项：" + list);
  }

  const std::string source = AbsoluteFolder(o.source);
  const std::string output = AbsoluteFolder(o.output);
  const std::optional<models::TaskConfig> existing = MapOf(source, output);
  models::TaskConfig config = existing.value_or(models::TaskConfig{});
  if (!existing) config.Name = o.name.value_or(util::PathUtf8(util::Utf8Path(source).filename()));
  if (existing && o.name) config.Name = *o.name;
  config.StartLng = *o.lng;
  config.StartLat = *o.lat;
  config.OriginalLevel = *o.level;
  config.SourcePath = source;
  config.OutputPath = output;
  config.CoordinateSystem = o.coord;
  config.Compress = o.compress;
  o.out.ApplyTo(config);

  // Checked before anything is made: a refused option leaves no folder and
  // no map behind. (The id only has to be one for the check.)
  models::TaskConfig checked = config;
  if (checked.Id == 0) checked.Id = 1;
  if (auto s = task::CheckSettings(checked, {.OutputMayBeMissing = true}); !s) {
    std::cerr << WithChoices(s.error().message()) << "\n";
    return FailureCode(s.error());
  }
  if (dryRun) return PrintCutEstimate(config);
  if (!util::PathExists(output)) {
    if (auto s = util::MakeDirs(output); !s) {
      std::cerr << s.error().message() << "\n";
      return 1;
    }
  }

  if (existing) {
    if (auto s = task::Update(config); !s) {
      std::cerr << WithChoices(s.error().message()) << "\n";
      return FailureCode(s.error());
    }
    std::cout << "使用已有的地图 " << config.Id << "（" << config.Name
              << "）：源图文件夹和输出文件夹相同" << "\n";
    return CutTask(config.Id, verbose, false);
  }
  models::TaskConfig created;
  created.Name = config.Name;
  created.OriginalLevel = config.OriginalLevel;
  auto id = task::Create(created);
  if (!id) {
    std::cerr << id.error().message() << "\n";
    return 1;
  }
  config.Id = *id;
  if (auto s = task::Update(config); !s) {
    (void)task::Delete(*id);  // a refused map is not kept
    std::cerr << WithChoices(s.error().message()) << "\n";
    return FailureCode(s.error());
  }
  std::cout << "地图 " << *id << " 已创建" << "\n";
  return CutTask(*id, verbose, true);
}

}  // namespace

int RunCut(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kCutUsage;
    return 2;
  }
  if (!args[0].starts_with("--")) {
    auto id = ParseId(args[0]);
    if (!id) return Usage("地图编号无效：" + args[0]);
    return CutSaved(*id, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return CutNew(args);
}

int RunPreview(const std::vector<std::string>& args) {
  if (args.size() != 1 || !ParseId(args[0])) {
    std::cerr << "用法：velto-slice preview <地图编号>\n";
    return 2;
  }
  // Serves until Ctrl-C or SIGTERM (or the console's closing on Windows).
  auto stop = util::StopSignals::Catch({});
  if (!stop) {
    std::cerr << stop.error().message() << "\n";
    return 1;
  }
  auto address = task::StartPreviewServer(*ParseId(args[0]));
  if (!address) {
    std::cerr << address.error().message() << "\n";
    return 1;
  }
  std::cout << *address << "\n";
  std::cout.flush();
  (*stop)->Wait();
  return 0;
}

}  // namespace velto::app
