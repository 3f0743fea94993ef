// A worker thread that calls a function at a fixed period (the first call
// one period after Start) until stopped. Stop wakes the thread at once and
// joins it, so stopping never waits out a period. Start and Stop are called
// from one controlling thread; the function runs on the worker.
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
  std::jthread thread_;
  std::mutex mu_;
  std::condition_variable_any cv_;
};

}  // namespace velto::log
