// The user's request from outside to stop the process: Ctrl-C or SIGTERM
// on Linux; Ctrl-C, Ctrl-Break or the closing of the console window on
// Windows. A request only counts and wakes a waiting thread (it may arrive
// on any thread, libraries' own included); the waiting thread acts on it.
// One instance at a time; the handlers in place before come back when it
// goes, unless a request or Notify came: the process is then on its way out,
// and a request repeated while it winds down is absorbed (or, with
// `SecondEndsProcess`, ends it as such a request does) rather than killing
// it half way.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "util/result.h"

namespace velto::util {

class StopSignals {
 public:
  struct Options {
    // A second request ends the process at once, with 128 + its number,
    // after writing `LastWords` to standard error.
    bool SecondEndsProcess = false;
    std::string LastWords;
  };
  static Result<std::unique_ptr<StopSignals>> Catch(const Options& options);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits up to `timeout` for a request or Notify; true when one came.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Blocks until a request or Notify.
  void Wait();
  // Counts as a request without a number (any thread).
  void Notify();
  // The first request's signal number (2 for Ctrl-C, 15 for SIGTERM and
  // the other ways of closing), 0 while none came.
  int Caught() const;

 private:
  StopSignals() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velto::util
