#include "log/ticker.h"

namespace velto::log {

void Ticker::Start(std::chrono::steady_clock::duration period, std::function<void()> tick) {
  Stop();
  thread_ = std::jthread([this, period, tick = std::move(tick)](std::stop_token stop) {
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait_until(lock, stop, next, [] { return false; });
      if (stop.stop_requested()) return;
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
  thread_.request_stop();
  thread_.join();
}

}  // namespace velto::log
