#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/cut_command.h"
#include "app/startup.h"
#include "net/content_server.h"
#include "util/console.h"
#include "util/number_parse.h"
#include "util/utf8_path.h"
#include "util/version.h"
#include "util/working_root.h"

namespace velto::app {
namespace {

const char* kUsage =
    "velto Slice 地图分级切片工具\n"
    "\n"
    "用法：\n"
    "  velto-slice\n"
    "      打开程序窗口（没有图形显示环境时改用浏览器模式）\n"
    "  velto-slice [--content-server URL] call <操作> [<JSON 参数> ...]\n"
    "      执行一个操作，输出其 JSON 结果\n"
    "  velto-slice cut <地图编号> [输出选项] [--dry-run] [--verbose]\n"
    "      切一张已保存的地图，显示进度和日志（给出的选项先存入地图的设置）\n"
    "  velto-slice cut --source 文件夹 --output 文件夹 --lng 经度 --lat 纬度 --level 级别\n"
    "                  [--coord wgs84|cgcs2000|gcj02|bd09] [--compress] [--name 名称]\n"
    "                  [输出选项] [--dry-run] [--verbose]\n"
    "      用这些设置建一张地图并切图；源图和输出文件夹与已有的地图相同时，\n"
    "      使用那张地图并从上次停止的地方继续\n"
    "      输出选项：[--format folder|mbtiles|pmtiles] [--tile png|webp|jpeg]\n"
    "                [--webp-quality Q] [--png-deflate stored|fast|smallest]\n"
    "                [--jpeg-quality Q] [--background RRGGBB] [--layout xy|xyz|tms]\n"
    "                [--tile-size 256|512] [--min-level N] [--max-level N]\n"
    "                [--attribution 文字]（各项的含义：velto-slice cut）\n"
    "      --dry-run：只估算切片数量、大小和用时，不建地图、不写任何文件\n"
    "  velto-slice preview <地图编号>\n"
    "      为切好的地图提供预览，输出预览地址\n"
    "  velto-slice serve [--port N] [--open]\n"
    "      在 127.0.0.1 上为浏览器提供程序界面，输出要打开的地址\n"
    "      （--open：用默认浏览器打开）\n"
    "  velto-slice --version\n"
    "      输出版本\n"
    "\n"
    "选项：\n"
    "  --content-server URL   欢迎页和预览页模板的来源（也可用 VELTO_SLICE_CONTENT_SERVER）；\n"
    "                         默认为 127.0.0.1 上的内置服务\n"
    "  --verbose              cut：同时显示诊断信息和切图参数\n"
    "  --dry-run              cut：只估算每级的切片数、大小和时间后退出，不切图，\n"
    "                         不创建或保存地图，不写任何文件\n"
    "\n"
    "退出码：\n"
    "  0    完成\n"
    "  1    失败，稍后重试可能成功（读写出错、磁盘已满、另有切图在进行）\n"
    "  2    命令行有误\n"
    "  3    cut：源图或设置有误（图片不成网格、图片无法解码、设置超出范围、地图不存在），\n"
    "       原样重试不会成功\n"
    "  130, 143  cut 被 Ctrl-C 或 SIGTERM 停止，再次运行 cut 从停止处继续\n";

// Applies the global options in front of the command and removes them from
// `args`. Returns false, after saying why on standard error, on a bad one.
bool TakeGlobalOptions(std::vector<std::string>& args) {
  const std::string name = "--content-server";
  while (!args.empty() && args[0].starts_with(name)) {
    std::string value;
    size_t used = 1;
    if (args[0] == name) {
      if (args.size() < 2) {
        std::fprintf(stderr, "%s 缺少地址\n", name.c_str());
        return false;
      }
      value = args[1];
      used = 2;
    } else if (args[0].starts_with(name + "=")) {
      value = args[0].substr(name.size() + 1);
    } else {
      break;
    }
    if (auto set = net::SetContentServerBase(value); !set) {
      std::fprintf(stderr, "%s\n", set.error().message().c_str());
      return false;
    }
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(used));
  }
  return true;
}

int Call(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("用法：velto-slice call <操作> [<JSON 参数> ...]\n", stderr);
    return 2;
  }
  App app;
  Json array = Json::array();
  for (size_t i = 1; i < args.size(); ++i) {
    Json value = Json::parse(args[i], nullptr, false);
    if (value.is_discarded()) {
      std::cerr << "error parsing arguments: argument " << i << " is not JSON: " << args[i]
                << "\n";
      return 1;
    }
    array.push_back(std::move(value));
  }
  CallOutcome outcome = app.Call(args[0], array);
  if (!outcome.Ok) {
    std::cerr << outcome.Error << "\n";
    return 1;
  }
  std::cout << outcome.Result.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}

int Serve(const std::vector<std::string>& args, const Frontends& frontends) {
  const char* usage = "用法：velto-slice serve [--port N] [--open]\n";
  ServeOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--open") {
      options.Open = true;
    } else if (args[i] == "--port" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      const auto port = util::ParseDecimalInt(text);  // decimal, as every typed number
      if (!port || *port < 0 || *port > 65535) {
        std::fprintf(stderr, "端口无效：%s\n%s", text.c_str(), usage);
        return 2;
      }
      options.Port = static_cast<int>(*port);
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  App app;
  if (Status served = frontends.RunBrowserMode(app, options); !served) {
    std::fprintf(stderr, "Error: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}

// Plain velto-slice: the desktop window, or browser mode where there is no
// display to open it on.
int RunDesktop(const Frontends& frontends) {
  // The built-in content server (when no other is set) starts with the
  // program, so the welcome page is served from the first moment.
  net::ContentServerBase();
  App app;
  if (!frontends.RunWindow) {
    // No window in this build: the page opens in the user's browser.
    if (Status served = frontends.RunBrowserMode(app, {.Open = true}); !served) {
      std::fprintf(stderr, "Error: %s\n", served.error().message().c_str());
      return 1;
    }
    return 0;
  }
  if (frontends.DisplayAvailable()) {
    if (Status shown = frontends.RunWindow(app); !shown) {
      std::fprintf(stderr, "Error: %s\n", shown.error().message().c_str());
      return 1;
    }
    return 0;
  }
  util::ConsoleLine("未检测到图形显示环境，改用浏览器模式");
  if (Status served = frontends.RunBrowserMode(app, {}); !served) {
    std::fprintf(stderr, "Error: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

namespace {

bool HasSeparator(const std::string& a) {
  return a.find('/') != std::string::npos ||
         a.find(static_cast<char>(std::filesystem::path::preferred_separator)) != std::string::npos;
}

}  // namespace

bool OnlyOpenedPaths(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  for (const std::string& a : args) {
    std::error_code ec;
    // A command name is never taken for a file of the same name in the
    // current folder: only paths with a separator count.
    if (!HasSeparator(a) || !std::filesystem::exists(util::Utf8Path(a), ec)) return false;
  }
  return true;
}

int RunCommandLine(std::vector<std::string> args, const Frontends& frontends) {
  if (!TakeGlobalOptions(args)) return 2;
  // Nothing is started or created for the version.
  if (!args.empty() && (args[0] == "--version" || args[0] == "-V")) {
    std::printf("velto-slice %s\n", std::string(util::VersionText()).c_str());
    return 0;
  }
  const bool help = !args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h");
  // In `call` mode standard output carries only the result; in `cut` mode
  // only the task's log (app/cut_stream.h); in `preview` mode only the
  // address. The start-up's console lines are not the cut's business.
  if (!args.empty() && (args[0] == "call" || args[0] == "cut" || args[0] == "preview"))
    util::UseStderrForConsole(true);
  const bool verbose = std::find(args.begin(), args.end(), "--verbose") != args.end();
  // The usage says nothing of the start either.
  if ((!args.empty() && args[0] == "cut" && !verbose) || help) util::SilenceConsole(true);
  StartBackEnd();
  if (help) {
    std::fputs(kUsage, stdout);
    std::printf("\n%s\n", util::WorkingRootLine().c_str());
    return 0;
  }
  if (args.empty() || OnlyOpenedPaths(args)) return RunDesktop(frontends);
  std::string command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "call") return Call(rest);
  if (command == "cut") return RunCut(rest);
  if (command == "preview") return RunPreview(rest);
  if (command == "serve") return Serve(rest, frontends);
  std::fprintf(stderr, "未知命令：%s\n\n%s", command.c_str(), kUsage);
  return 2;
}

}  // namespace velto::app
