// A program started beside this one and left running while this process
// goes on: started directly with its argument list (no shell), with the
// null device for its standard streams and none of this process's other
// handles. The owner watches whether it has ended, may ask it to close
// (its windows on Windows, SIGTERM on Linux) and may end it.
//
// Threads: HasEnded and WaitFor may be called from one thread while another
// asks the program to close or ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace velto::util {

class ChildProcess {
 public:
  // Starts `program` (a path; the search path is not consulted) with
  // `args`. Fails with "start <program>: <reason>".
  static Result<std::unique_ptr<ChildProcess>> Start(const std::string& program,
                                                      const std::vector<std::string>& args);
  // Does not end the program: a program still running keeps running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to `timeout` for the program to end; true once it has.
  bool WaitFor(std::chrono::milliseconds timeout);
  // The system's number of the process.
  long Id() const;
  // Asks the program to close as a user would (WM_CLOSE to its top-level
  // windows on Windows, SIGTERM on Linux); does not wait. False when there
  // was nothing to ask (on Windows: it shows no window).
  bool RequestClose();
  // Ends the program at once.
  void Kill();
  // The native handle of the program's first visible top-level window, 0
  // when it shows none (Windows; always 0 on Linux).
  std::intptr_t MainWindow() const;

 private:
  ChildProcess() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velto::util
