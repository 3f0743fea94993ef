/*
 * Runs each queued task on a new thread, blocking the caller while the count of running tasks is
 * at the limit. Finished workers are gathered and joined outside the lock on the next enqueue, and
 * shutdown joins whatever is left.
 */
#include "net/thread_per_connection.h"

#include <system_error>
#include <utility>

namespace velto::net {

void ThreadPerConnection::enqueue(std::function<void()> fn) {
  std::list<Worker> finished;
  {
    std::unique_lock lock(mu_);
    slotFree_.wait(lock, [&] { return active_ < limit_; });
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      // Splicing keeps list nodes in place, so a thread's reference to its Worker stays valid
      // until that node is joined.
      if (it->Done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
    Worker& w = workers_.emplace_back();
    try {
      // The new thread marks itself done under mu_, which is held until
      // w.Thread is assigned.
      w.Thread = std::thread([this, &w, fn] {
        fn();
        std::lock_guard doneLock(mu_);
        w.Done = true;
        --active_;
        slotFree_.notify_all();
      });
      ++active_;
    } catch (const std::system_error&) {
      workers_.pop_back();
      lock.unlock();
      fn();
    }
  }
  for (Worker& w : finished) w.Thread.join();
}

void ThreadPerConnection::shutdown() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    all.swap(workers_);
  }
  for (Worker& w : all)
    if (w.Thread.joinable()) w.Thread.join();
}

}  // namespace velto::net
