// velto-fuzz: a bounded mutation fuzz run of the INI reader or of one of
// the image decoders, or a replay of saved inputs.
//
//   velto-fuzz <ini|png|jpeg> [--seconds S] [--iterations N] [--seed N]
//              [--out DIR] [--timeout-ms N] [--rss-limit-mb N]
//   velto-fuzz <ini|png|jpeg> --replay FILE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "supervisor.h"
#include "targets.h"

// Sanitizer settings fixed in the program, so every run is alike: a small
// quarantine (it would count as resident memory), allocation failures
// returned as null like the system allocator does, leaks checked at exit.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:quarantine_size_mb=16:allocator_may_return_null=1:handle_abort=1:"
         "malloc_context_size=20";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: velto-fuzz <ini|png|jpeg> [--seconds S] [--iterations N] [--seed N] [--out DIR]\n"
      "                  [--timeout-ms N] [--rss-limit-mb N]\n"
      "       velto-fuzz <ini|png|jpeg> --replay FILE...\n");
  return 2;
}

int Replay(velto::fuzz::Format format, const std::vector<std::string>& files) {
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    velto::fuzz::RunContext context;
    context.ScratchPath = path + ".replay";
    context.Random = 0;  // band height 1, and the file path too
    std::printf("%s: %s\n", path.c_str(), velto::fuzz::RunInput(format, ss.str(), context).c_str());
    std::remove(context.ScratchPath.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  velto::fuzz::Options o;
  o.TargetName = argv[1];
  if (o.TargetName == "ini") {
    o.TargetFormat = velto::fuzz::Format::kIni;
  } else if (o.TargetName == "png") {
    o.TargetFormat = velto::fuzz::Format::kPng;
  } else if (o.TargetName == "jpeg") {
    o.TargetFormat = velto::fuzz::Format::kJpeg;
  } else {
    return Usage();
  }
  o.OutDir = "fuzz-out/" + o.TargetName;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--replay")
      return Replay(o.TargetFormat, std::vector<std::string>(argv + i + 1, argv + argc));
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--seconds") {
      o.Seconds = std::strtod(value.c_str(), nullptr);
    } else if (arg == "--iterations") {
      o.Iterations = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--seed") {
      o.Seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--out") {
      o.OutDir = value;
    } else if (arg == "--timeout-ms") {
      o.TimeoutMs = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--rss-limit-mb") {
      o.RssLimitMb = std::strtoull(value.c_str(), nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (o.Seconds <= 0 && o.Iterations == 0) return Usage();
  return velto::fuzz::Supervise(o);
}
