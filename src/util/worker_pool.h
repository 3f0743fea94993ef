// The one worker pool of the program: a fixed number of threads taking
// tasks from one queue, joined before the pool is gone, so no worker ever
// outlives the stage that made it. Every stage of a cut uses it.
//
// - Submit queues a task; with a capacity set it waits while the queue is
//   full (a producer that walks a tree stays just ahead of the workers).
// - Wait returns once every task submitted so far has run; the pool can be
//   used again afterwards (a stage that works band by band).
// - The destructor runs what is queued, then joins every thread.
//
// When the system refuses to start a thread, the threads already running
// carry the load; if none could start, Submit runs the task on the calling
// thread. Tasks must not throw (a task that does is stopped there and
// counted done). Submit and Wait are called from one thread, the owner;
// tasks run on the workers.
//
// FirstError is the error slot that goes with it: the first error offered
// is kept, later ones dropped, and workers can ask whether one is set to
// stop taking new work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/result.h"

namespace velto::util {

// The number of logical processors available, at least 1.
unsigned LogicalProcessors();

class WorkerPool {
 public:
  // `threads` workers (at least one is attempted); `capacity` 0 means an
  // unbounded queue.
  explicit WorkerPool(size_t threads, size_t capacity = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);
  void Wait();
  // Threads actually running (0 when none could start).
  size_t threads() const { return threads_.size(); }

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable ready_;    // a task was queued, or closing
  std::condition_variable notFull_;  // room in a bounded queue
  std::condition_variable idle_;     // every submitted task has run
  std::deque<std::function<void()>> queue_;
  size_t capacity_;
  size_t pending_ = 0;  // submitted, not yet finished
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Runs fn(0) .. fn(count - 1) on up to `threads` workers and returns when
// all have run.
void ParallelFor(size_t count, size_t threads, const std::function<void(size_t)>& fn);

class FirstError {
 public:
  void Offer(const Error& error);
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  // The error kept, if any (call once the workers are done).
  std::optional<Error> Take();

 private:
  std::mutex mu_;
  std::optional<Error> error_;
  std::atomic<bool> set_{false};
};

}  // namespace velto::util
