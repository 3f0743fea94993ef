// A fixed group of worker threads for the pipeline's stages: runs the same
// function on up to `count` threads and joins every one of them before it
// returns, so no worker outlives the stage that started it. The function
// itself pulls its work from whatever queue the caller shares with it;
// FirstError is the slot where workers leave the stage's first failure.
//
// When the system refuses to start a thread, the workers already running
// carry the load; if none could be started the function runs once on the
// calling thread. Nothing throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "util/result.h"

namespace velto::logic {

// The number of logical processors available, at least 1.
unsigned LogicalProcessors();

// The error slot of a stage: keeps the first error offered and drops the
// rest. Any thread may offer; IsSet lets workers stop taking new work.
class FirstError {
 public:
  void Offer(const Error& error) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = error;
    set_.store(true, std::memory_order_release);
  }
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  // The error kept, if any (call after the workers are joined).
  std::optional<Error> Take() {
    std::lock_guard lock(mu_);
    return std::move(error_);
  }

 private:
  std::mutex mu_;
  std::optional<Error> error_;
  std::atomic<bool> set_{false};
};

// Runs `work` on `count` threads (at least one run in total) and waits for
// all of them.
void RunWorkers(size_t count, const std::function<void()>& work);

}  // namespace velto::logic
