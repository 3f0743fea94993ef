// Runs an external program and waits for it: the program is started
// directly with its argument list (no shell, so no quoting and no
// expansion), standard input reads /dev/null, standard output and standard
// error go into one pipe that is read to the end, then the exit status is
// collected. Descriptors of this process are not inherited by the program.
//
// Threads: any number of runs may go on at once from different threads.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "util/result.h"

namespace velto::util {

// How a program that did start ended.
struct ProcessResult {
  // The exit status when it exited, -1 when a signal ended it.
  int ExitCode = -1;
  // The signal that ended it, 0 when it exited.
  int Signal = 0;
  // Everything it wrote to standard output and standard error, interleaved
  // as written.
  std::string Output;

  bool Succeeded() const { return Signal == 0 && ExitCode == 0; }
  // "exit status 3" or "signal: Killed"; "exit status 0" on success.
  std::string StatusText() const;
};

// Starts `program` (a path; the search path is not consulted) with `args`
// as argv[1..] and waits for it to end. Fails only when it cannot be
// started ("start <program>: <reason>") or its output cannot be read; a
// program that ran and failed is a ProcessResult with a non-zero status.
// The program runs in a process group of its own with default signals.
// When `cancel` becomes true the program is killed (SIGKILL) within about
// 50 ms, and the result says so (Signal).
Result<ProcessResult> RunProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace velto::util
