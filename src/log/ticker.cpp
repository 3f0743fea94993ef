#include "log/ticker.h"

namespace velto::log {

void Ticker::Start(std::chrono::steady_clock::duration period, std::function<void()> tick) {
  Stop();
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  thread_ = std::thread([this, period, tick = std::move(tick)] {
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(mu_);
    while (true) {
      if (cv_.wait_until(lock, next, [this] { return stopping_; })) return;
      lock.unlock();
      tick();
      lock.lock();
      // Fixed period: the next tick is scheduled from the last one, not
      // from the end of the call.
      next += period;
    }
  });
}

void Ticker::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace velto::log
