// The bounded fuzz run. Inputs are mutated and run in child processes
// (forked, each with its own random stream); the supervisor watches them:
// a child that dies (a sanitizer report, a disagreement, a signal), takes
// longer than the time limit on one input, or passes the memory limit is a
// finding, and the input it was running is saved to the output folder
// beside the child's log. A child that leaks (reported when it exits) is a
// finding too. The run ends after the given time or number of inputs.
#pragma once

#include <cstdint>
#include <string>

#include "mutator.h"

namespace velto::fuzz {

struct Options {
  Format TargetFormat = Format::kPng;
  std::string TargetName;   // "ini", "png" or "jpeg"
  double Seconds = 60;      // 0: no time limit
  uint64_t Iterations = 0;  // 0: no limit on inputs
  uint64_t Seed = 1;
  std::string OutDir;          // findings, logs and the outcome table
  uint64_t TimeoutMs = 10000;  // per input
  uint64_t RssLimitMb = 1024;  // peak resident memory of a child
};

// Prints the figures; returns 0 when nothing was found.
int Supervise(const Options& options);

}  // namespace velto::fuzz
