/*
 * Holds one cut's map id and stop source under a mutex: TryClaim fills them and hands out a Claim,
 * whose destructor calls Release to clear them, count the cut as ended and wake RequestStop's
 * waiters.
 */
#include "logic/cut_registry.h"

namespace velto::logic {

CutRegistry::Claim::~Claim() {
  if (owner_ != nullptr) owner_->Release();
}

std::optional<CutRegistry::Claim> CutRegistry::TryClaim(int64_t id) {
  std::lock_guard lock(mu_);
  if (running_) return std::nullopt;
  running_ = true;
  id_ = id;
  // A fresh source for each cut, so a stop requested of an earlier cut never reaches this one's
  // token.
  stop_ = std::stop_source();
  ++started_;
  return Claim(this, stop_.get_token());
}

void CutRegistry::Release() {
  {
    std::lock_guard lock(mu_);
    running_ = false;
    id_ = 0;
    stop_ = std::stop_source(std::nostopstate);
    ++ended_;
  }
  endedCv_.notify_all();
}

bool CutRegistry::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

int64_t CutRegistry::RunningId() const {
  std::lock_guard lock(mu_);
  return id_;
}

bool CutRegistry::RequestStop(std::optional<int64_t> id, bool wait) {
  std::unique_lock lock(mu_);
  if (!running_ || (id && id_ != *id)) return false;
  stop_.request_stop();
  const uint64_t cut = started_;
  // Waits for the cut numbered `cut` to end: with started_ at 3, it returns once the third release
  // makes ended_ 3.
  if (wait) endedCv_.wait(lock, [&] { return ended_ >= cut; });
  return true;
}

CutRegistry& Cuts() {
  // Lives as long as the process: a cut still running at exit releases it.
  static CutRegistry* registry = new CutRegistry();
  return *registry;
}

}  // namespace velto::logic
