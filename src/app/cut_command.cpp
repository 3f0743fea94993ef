#include "app/cut_command.h"


#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "logic/progress.h"
#include "logic/start.h"
#include "task/preview_server.h"
#include "task/task_store.h"
#include "util/fs.h"
#include "util/number_format.h"
#include "util/number_parse.h"
#include "util/stop_signals.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::app {
namespace {

const char* kCutUsage =
    "usage: velto-slice cut <task-id> [OUTPUT OPTIONS]\n"
    "       velto-slice cut --source DIR --output DIR --lng X --lat Y --level Z\n"
    "                       [--coord wgs84|cgcs2000|gcj02|bd09] [--compress] [--name NAME]\n"
    "                       [OUTPUT OPTIONS]\n"
    "output options (with a task id they change the map's saved settings first):\n"
    "  --format folder|mbtiles|pmtiles   where the tiles go (default folder)\n"
    "  --tile png|webp                   how each tile is encoded (default png)\n"
    "  --webp-quality Q                  WebP tiles: 0 lossless (default), 1-100 lossy\n";

const char* kBadQuality = "WebP 质量无效，只能在0-100之间";

// Numbers typed on the command line are decimal, whatever their digits look
// like ("010" is 10): config.ini's integer rules (octal, hex) are not for
// people typing a level or a quality.
std::optional<int64_t> ParseId(const std::string& text) {
  auto id = util::ParseDecimalInt(text);
  if (!id || *id < 1) return std::nullopt;
  return id;
}

// "40秒", "1分12秒", "1小时2分".
std::string Duration(int64_t ms) {
  const int64_t s = ms / 1000;
  if (s < 60) return std::to_string(s) + "秒";
  if (s < 3600) return std::to_string(s / 60) + "分" + std::to_string(s % 60) + "秒";
  return std::to_string(s / 3600) + "小时" + std::to_string(s / 60 % 60) + "分";
}

// Where a cut is: "第 4/7 步 · 切片 1234/5496 · 已用 1分12秒 · 预计剩余 40秒"
// (the units when the step has them, the estimate when there is one); empty
// for steps that are no stage of a running cut.
std::string DetailLine(const models::TaskProgress& p) {
  struct StepInfo {
    const char* step;
    int number;
    const char* unit;
  };
  static constexpr StepInfo kSteps[] = {
      {"开始切图", 1, ""},      {"横向采样中", 2, "预切片"}, {"向下采样中", 3, "预切片"},
      {"切片中", 4, "切片"},    {"压缩切片中", 5, "切片"},   {"已跳过切片压缩", 5, ""},
      {"打包切片中", 6, "切片"},
  };
  for (const StepInfo& s : kSteps) {
    if (p.Step != s.step) continue;
    std::string line = "第 " + std::to_string(s.number) + "/7 步";
    if (p.Total > 0 && *s.unit != '\0')
      line += std::string(" · ") + s.unit + " " + std::to_string(p.Done) + "/" + std::to_string(p.Total);
    line += " · 已用 " + Duration(p.ElapsedMs);
    if (p.EtaMs >= 0) line += " · 预计剩余 " + Duration(p.EtaMs);
    return line;
  }
  return "";
}

// Draws the progress of a running cut: a bar redrawn in place on a terminal,
// a plain line per change otherwise; the task's new log lines above it.
class ProgressView {
 public:
  explicit ProgressView(bool live) : live_(live) {}

  void Update(const models::TaskProgress& p) {
    if (p.Logs.size() < printed_) printed_ = 0;  // the log was reset
    bool news = printed_ < p.Logs.size();
    if (news && bar_shown_) ClearBar();
    for (; printed_ < p.Logs.size(); ++printed_) std::cout << p.Logs[printed_] << "\n";
    bool changed = p.Step != step_ || p.Percent != percent_;
    step_ = p.Step;
    percent_ = p.Percent;
    const std::string detail = DetailLine(p);
    if (live_ && detail != detail_) changed = true;
    detail_ = detail;
    if (live_) {
      if (news || changed || !bar_shown_) DrawBar();
    } else if (changed) {
      std::cout << "进度 " << util::FormatFloat(percent_) << "% " << step_
                << (detail_.empty() ? "" : "  " + detail_) << "\n";
    }
    std::cout.flush();
  }

  void Finish() {
    if (live_ && bar_shown_) std::cout << "\n";
    std::cout.flush();
  }

 private:
  void ClearBar() {
    std::cout << "\r\033[K";
    bar_shown_ = false;
  }
  void DrawBar() {
    constexpr int kWidth = 30;
    double pct = percent_ < 0 ? 0 : (percent_ > 100 ? 100 : percent_);
    int filled = static_cast<int>(pct * kWidth / 100);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::cout << "\r\033[K[" << bar << "] " << static_cast<int>(pct) << "% " << step_
              << (detail_.empty() ? "" : "  " + detail_);
    bar_shown_ = true;
  }

  bool live_;
  size_t printed_ = 0;
  std::string step_;
  std::string detail_;
  double percent_ = -1;
  bool bar_shown_ = false;
};

// Ctrl-C and SIGTERM during a cut (Ctrl-C, Ctrl-Break or closing the
// console on Windows): the first stops the cut (as the window's stop button
// does) and the command exits with 128 + the signal once the job has ended;
// a second one ends the process at once. A thread of its own asks the job
// to stop: the request may arrive on any thread.
class StopOnSignals {
 public:
  explicit StopOnSignals(int64_t id) : id_(id) {
    auto caught = util::StopSignals::Catch({.secondEndsProcess = true, .lastWords = "切图已停止\n"});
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

int CutTask(int64_t id) {
  StopOnSignals signals(id);
  auto job = std::async(std::launch::async, [id] { return logic::StartCutTiles(id); });
  ProgressView view(util::sys::StdoutIsTerminal());
  auto poll = [&] {
    if (auto p = logic::LoadTaskProgressByID(id)) view.Update(*p);
  };
  while (job.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) poll();
  Status result = job.get();
  poll();
  view.Finish();
  if (!result) {
    std::cerr << result.error().message() << "\n";
    if (const int sig = signals.caught(); sig != 0) return 128 + sig;
    return 1;
  }
  return 0;
}

// The output settings given on the command line; the ones not given keep
// the map's values.
struct OutputOptions {
  std::optional<std::string> format, tile;
  std::optional<int64_t> quality;

  bool any() const { return format || tile || quality; }
  void ApplyTo(models::TaskConfig& config) const {
    if (format) config.OutputFormat = *format;
    if (tile) config.TileFormat = *tile;
    if (quality) config.WebpQuality = *quality;
  }
};

bool IsOutputOption(const std::string& a) {
  return a == "--format" || a == "--tile" || a == "--webp-quality";
}

// Takes the value of output option `a`. The values themselves are checked
// with the map's other settings (task::Update), which gives the messages a
// save gives; only a quality that is no whole number is refused here, with
// the same words. Returns the exit code of a wrong command line, or 0.
int TakeOutputOption(const std::string& a, const std::string& v, OutputOptions& o) {
  if (a == "--format") o.format = v;
  if (a == "--tile") o.tile = v;
  if (a == "--webp-quality" && !(o.quality = util::ParseDecimalInt(v))) {
    std::cerr << kBadQuality << "\n";
    return 2;
  }
  return 0;
}

struct NewTaskOptions {
  std::string source, output, coord = "wgs84", name;
  std::optional<double> lng, lat;
  std::optional<int64_t> level;
  bool compress = false;
  OutputOptions out;
};

// A coordinate: a decimal point or a decimal comma ("-58,45").
std::optional<double> ParseNumber(const std::string& text) { return util::ParseDecimal(text); }

// Cuts saved map `id`, after saving the output options given with it: the
// same checks as a save, so a refused value changes nothing and cuts
// nothing.
int CutSaved(int64_t id, const std::vector<std::string>& options) {
  OutputOptions o;
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& a = options[i];
    if (!IsOutputOption(a)) {
      std::cerr << "unknown option: " << a << "\n" << kCutUsage;
      return 2;
    }
    if (i + 1 >= options.size()) {
      std::cerr << "missing value for " << a << "\n" << kCutUsage;
      return 2;
    }
    if (int code = TakeOutputOption(a, options[++i], o); code != 0) return code;
  }
  if (o.any()) {
    auto config = task::GetConfig(id);
    if (!config) {
      std::cerr << config.error().message() << "\n";
      return 1;
    }
    o.ApplyTo(*config);
    if (auto s = task::Update(*config); !s) {
      std::cerr << s.error().message() << "\n";
      return 1;
    }
  }
  return CutTask(id);
}

int CutNew(const std::vector<std::string>& args) {
  NewTaskOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    std::optional<std::string> v;
    if (a == "--compress") {
      o.compress = true;
      continue;
    }
    if (a != "--source" && a != "--output" && a != "--lng" && a != "--lat" && a != "--level" &&
        a != "--coord" && a != "--name" && !IsOutputOption(a)) {
      std::cerr << "unknown option: " << a << "\n" << kCutUsage;
      return 2;
    }
    if (!(v = value())) {
      std::cerr << "missing value for " << a << "\n" << kCutUsage;
      return 2;
    }
    if (IsOutputOption(a)) {
      if (int code = TakeOutputOption(a, *v, o.out); code != 0) return code;
      continue;
    }
    if (a == "--source") o.source = *v;
    if (a == "--output") o.output = *v;
    if (a == "--coord") o.coord = *v;
    if (a == "--name") o.name = *v;
    if (a == "--lng" && !(o.lng = ParseNumber(*v))) {
      std::cerr << "--lng: not a number: " << *v << "\n";
      return 2;
    }
    if (a == "--lat" && !(o.lat = ParseNumber(*v))) {
      std::cerr << "--lat: not a number: " << *v << "\n";
      return 2;
    }
    if (a == "--level" && !(o.level = util::ParseDecimalInt(*v))) {
      std::cerr << "--level: not a whole number: " << *v << "\n";
      return 2;
    }
  }
  if (o.source.empty() || o.output.empty() || !o.lng || !o.lat || !o.level) {
    std::cerr << "--source, --output, --lng, --lat and --level are required\n" << kCutUsage;
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string source =
      util::PathUtf8(fs::absolute(util::Utf8Path(o.source), ec).lexically_normal());
  std::string output =
      util::PathUtf8(fs::absolute(util::Utf8Path(o.output), ec).lexically_normal());
  if (!util::PathExists(output)) {
    if (auto s = util::MakeDirs(output); !s) {
      std::cerr << s.error().message() << "\n";
      return 1;
    }
  }

  models::TaskConfig config;
  config.Name = o.name.empty() ? util::PathUtf8(util::Utf8Path(source).filename()) : o.name;
  config.OriginalLevel = *o.level;
  auto id = task::Create(config);
  if (!id) {
    std::cerr << id.error().message() << "\n";
    return 1;
  }
  config.Id = *id;
  config.StartLng = *o.lng;
  config.StartLat = *o.lat;
  config.SourcePath = source;
  config.OutputPath = output;
  config.CoordinateSystem = o.coord;
  config.Compress = o.compress;
  o.out.ApplyTo(config);
  if (auto s = task::Update(config); !s) {
    (void)task::Delete(*id);  // a refused map is not kept
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  std::cout << "地图 " << *id << " 已创建" << "\n";
  return CutTask(*id);
}

}  // namespace

int RunCut(const std::vector<std::string>& args) {
  if (!args.empty() && !args[0].starts_with("--")) {
    auto id = ParseId(args[0]);
    if (!id) {
      std::cerr << "not a task id: " << args[0] << "\n" << kCutUsage;
      return 2;
    }
    return CutSaved(*id, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (args.empty()) {
    std::cerr << kCutUsage;
    return 2;
  }
  return CutNew(args);
}

int RunPreview(const std::vector<std::string>& args) {
  if (args.size() != 1 || !ParseId(args[0])) {
    std::cerr << "usage: velto-slice preview <task-id>\n";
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
