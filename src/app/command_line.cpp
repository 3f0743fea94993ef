#include "app/command_line.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "util/console.h"

namespace velto::app {
namespace {

const char* kUsage =
    "velto Slice 地图分级切片工具\n"
    "\n"
    "usage:\n"
    "  velto-slice call <Operation> [<json-arg> ...]   run one operation, print its JSON result\n";

int Call(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("usage: velto-slice call <Operation> [<json-arg> ...]\n", stderr);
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
  if (!outcome.ok) {
    std::cerr << outcome.error << "\n";
    return 1;
  }
  std::cout << outcome.result.dump() << "\n";
  return 0;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // In `call` mode standard output carries only the result.
  if (!args.empty() && args[0] == "call") util::UseStderrForConsole(true);
  StartBackEnd();
  if (args.empty()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "call") return Call(rest);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "unknown command: %s\n\n%s", command.c_str(), kUsage);
  return 2;
}

}  // namespace velto::app
