#include "shell/bridge_dispatcher.h"

#include <exception>
#include <utility>
#include <vector>

namespace velto::shell {

BridgeDispatcher::BridgeDispatcher(app::App& app)
    : call_([&app](std::string_view op, const app::Json& args) { return app.Call(op, args); }) {}

BridgeDispatcher::BridgeDispatcher(CallFunction call) : call_(std::move(call)) {}

BridgeDispatcher::~BridgeDispatcher() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    all.swap(workers_);
  }
  for (Worker& w : all) w.Thread.join();
}

void BridgeDispatcher::Dispatch(int64_t id, std::string op, app::Json args, Deliver deliver) {
  ReapFinished();
  auto done = std::make_shared<bool>(false);
  std::lock_guard lock(mu_);
  // The worker marks itself done under mu_, which this function holds until
  // the thread object is stored, so the reaper never sees a half-made entry.
  std::thread thread([this, id, op = std::move(op), args = std::move(args),
                      deliver = std::move(deliver), done] {
    app::CallOutcome outcome;
    try {
      outcome = call_(op, args);
    } catch (const std::exception& e) {
      outcome = {false, nullptr, e.what()};
    } catch (...) {
      outcome = {false, nullptr, "unknown error in " + op};
    }
    deliver(id, std::move(outcome));
    std::lock_guard lock(mu_);
    *done = true;
    finished_.notify_all();
  });
  workers_.push_back({std::move(thread), std::move(done)});
}

void BridgeDispatcher::ReapFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (*it->Done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  // A finished worker only has its return left; joining outside the lock
  // keeps it from waiting on us.
  for (Worker& w : finished) w.Thread.join();
}

bool BridgeDispatcher::WaitForAll(std::chrono::milliseconds limit) {
  bool allDone;
  {
    std::unique_lock lock(mu_);
    allDone = finished_.wait_for(lock, limit, [this] {
      for (const Worker& w : workers_)
        if (!*w.Done) return false;
      return true;
    });
  }
  ReapFinished();
  return allDone;
}

}  // namespace velto::shell
