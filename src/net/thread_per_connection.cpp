#include "net/thread_per_connection.h"

#include <system_error>
#include <utility>

namespace velto::net {

void ThreadPerConnection::enqueue(std::function<void()> fn) {
  std::list<Worker> finished;
  {
    std::unique_lock lock(mu_);
    slot_free_.wait(lock, [&] { return active_ < limit_; });
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
    Worker& w = workers_.emplace_back();
    try {
      // The new thread marks itself done under mu_, which is held until
      // w.thread is assigned.
      w.thread = std::thread([this, &w, fn] {
        fn();
        std::lock_guard done_lock(mu_);
        w.done = true;
        --active_;
        slot_free_.notify_all();
      });
      ++active_;
    } catch (const std::system_error&) {
      workers_.pop_back();
      lock.unlock();
      fn();
    }
  }
  for (Worker& w : finished) w.thread.join();
}

void ThreadPerConnection::shutdown() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    all.swap(workers_);
  }
  for (Worker& w : all)
    if (w.thread.joinable()) w.thread.join();
}

}  // namespace velto::net
