// Runs the page's calls of bound operations, each on a thread of its own, so
// that calls overlap freely (a cut that runs for minutes never holds up a
// progress poll). The outcome of a call is handed to the caller's callback
// on the call's worker thread; a window hops from there to its own thread.
//
// Threads: Dispatch may be called from any thread. Finished workers are
// joined on the next Dispatch; the destructor joins every worker, waiting
// for calls still running. No thread is ever detached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"

namespace velto::shell {

class BridgeDispatcher {
 public:
  // Runs one operation with its JSON array of arguments.
  using CallFunction = std::function<app::CallOutcome(std::string_view op, const app::Json& args)>;
  // Receives the outcome of call `id`, on that call's worker thread.
  using Deliver = std::function<void(int64_t id, app::CallOutcome outcome)>;

  // Calls go to app.Call; `app` must outlive the dispatcher.
  explicit BridgeDispatcher(app::App& app);
  explicit BridgeDispatcher(CallFunction call);
  ~BridgeDispatcher();

  BridgeDispatcher(const BridgeDispatcher&) = delete;
  BridgeDispatcher& operator=(const BridgeDispatcher&) = delete;

  // Starts call `id` of `op` with `args` on a new thread and returns at
  // once. An operation that throws is delivered as an error with the
  // exception's text.
  void Dispatch(int64_t id, std::string op, app::Json args, Deliver deliver);

  // Waits up to `limit` for every call started so far to finish, joining
  // them. True when none is left running.
  bool WaitForAll(std::chrono::milliseconds limit);

 private:
  struct Worker {
    std::thread Thread;
    std::shared_ptr<bool> Done;  // guarded by mu_
  };

  // Joins the workers that have finished. mu_ must not be held.
  void ReapFinished();

  CallFunction call_;
  std::mutex mu_;
  std::condition_variable finished_;
  std::list<Worker> workers_;
};

}  // namespace velto::shell
