// A worker thread that calls a function at a fixed period (the first call
// one period after Start) until stopped. Stop wakes the thread at once and
// joins it, so stopping never waits out a period. Start and Stop are called
// from one controlling thread; the function runs on the worker.
//
// Stop may run while the process exits (from a static destructor, holding
// the C runtime's exit lock on Windows), so neither side touches anything
// that is set up on first use (std::stop_token's semaphore is: its wait
// table is a function-local static, whose first use registers an exit
// handler and so waits for that lock): a plain flag under the mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velto::log {

class Ticker {
 public:
  Ticker() = default;
  ~Ticker() { Stop(); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Stops a running worker first.
  void Start(std::chrono::steady_clock::duration period, std::function<void()> tick);
  void Stop();

 private:
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // under mu_
};

}  // namespace velto::log
