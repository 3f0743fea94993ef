/*
 * Runs tasks on a fixed set of threads fed by one mutex-guarded queue. Submit appends a task and
 * counts it in pending_; each worker's Run pops, runs and decrements it; Wait blocks until that
 * count reaches zero. The three condition variables signal new work, free queue room and idleness.
 */
#include "util/worker_pool.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace velto::util {

unsigned LogicalProcessors() { return std::max(1u, std::thread::hardware_concurrency()); }

WorkerPool::WorkerPool(size_t threads, size_t capacity) : capacity_(capacity) {
  try {
    threads_.reserve(threads);
    // A failed thread start ends the loop; the threads already made stay in threads_ and are
    // joined by the destructor.
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones running share the work.
  } catch (const std::bad_alloc&) {
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<void()> task) {
  if (threads_.empty()) {
    try {
      task();
    } catch (...) {
    }
    return;
  }
  {
    std::unique_lock lock(mu_);
    if (capacity_ > 0) notFull_.wait(lock, [&] { return queue_.size() < capacity_; });
    queue_.push_back(std::move(task));
    ++pending_;
  }
  ready_.notify_one();
}

void WorkerPool::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return pending_ == 0; });
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      // The queue is empty here only when closing, so workers drain every queued task before the
      // destructor's joins return.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Notified outside the lock; a producer blocked on a full queue wakes for the slot just freed.
    notFull_.notify_one();
    try {
      task();
    } catch (...) {
      // A task must not throw; one that does is counted done all the same.
    }
    task = nullptr;  // its captures go before the pool counts it done
    bool idle = false;
    {
      std::lock_guard lock(mu_);
      idle = --pending_ == 0;
    }
    if (idle) idle_.notify_all();
  }
}

void ParallelFor(size_t count, size_t threads, const std::function<void(size_t)>& fn) {
  WorkerPool pool(std::min(count, threads));
  // Capturing fn by reference holds because Wait returns only after every call has finished; with
  // count 0 the pool gets no threads and nothing is submitted.
  for (size_t i = 0; i < count; ++i) pool.Submit([&fn, i] { fn(i); });
  pool.Wait();
}

void FirstError::Offer(const Error& error) {
  std::lock_guard lock(mu_);
  if (!error_) error_ = error;
  // The flag is set even when an earlier error is kept; the release store pairs with the acquire
  // load in IsSet.
  set_.store(true, std::memory_order_release);
}

std::optional<Error> FirstError::Take() {
  std::lock_guard lock(mu_);
  return std::move(error_);
}

}  // namespace velto::util
