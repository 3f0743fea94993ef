// The bridge's dispatch of page calls: each call on its own thread, outcomes
// delivered independently and in the order the calls finish, errors as the
// plain text the page receives, and every worker joined.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "shell/bridge_dispatcher.h"

namespace velto::shell {
namespace {

using app::CallOutcome;
using app::Json;
using namespace std::chrono_literals;

// Outcomes as they arrive, in arrival order.
class Inbox {
 public:
  BridgeDispatcher::Deliver Sink() {
    return [this](int64_t id, CallOutcome outcome) {
      std::lock_guard lock(mu_);
      order_.push_back(id);
      outcomes_[id] = std::move(outcome);
      arrived_.notify_all();
    };
  }
  // Waits (at most 10 s) until call `id` has been delivered.
  bool WaitFor(int64_t id) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, 10s, [&] { return outcomes_.contains(id); });
  }
  CallOutcome Get(int64_t id) {
    std::lock_guard lock(mu_);
    return outcomes_.at(id);
  }
  std::vector<int64_t> Order() {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<int64_t> order_;
  std::map<int64_t, CallOutcome> outcomes_;
};

// A loopback server whose /slow answers only once Release() is called (or
// after 5 s), and whose /fast answers at once.
class SlowServer {
 public:
  SlowServer() {
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      release_.wait_for(5s);
      res.set_content("slow", "text/plain");
    });
    server_.Get("/fast", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fast", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~SlowServer() {
    Release();
    server_.stop();
    thread_.join();
  }
  void Release() {
    std::call_once(released_, [this] { release_promise_.set_value(); });
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::promise<void> release_promise_;
  std::shared_future<void> release_ = release_promise_.get_future().share();
  std::once_flag released_;
  int port_ = 0;
  std::thread thread_;
};

TEST(BridgeDispatcherTest, OverlappingCallsResolveIndependently) {
  SlowServer server;
  app::App app;
  Inbox inbox;
  {
    BridgeDispatcher dispatcher(app);
    dispatcher.Dispatch(1, "HttpGet", Json::array({server.Url("/slow"), nullptr}), inbox.Sink());
    dispatcher.Dispatch(2, "HttpGet", Json::array({server.Url("/fast")}), inbox.Sink());
    // The fast call resolves while the slow one is still waiting on the server.
    ASSERT_TRUE(inbox.WaitFor(2));
    EXPECT_EQ(inbox.Order(), std::vector<int64_t>{2});
    server.Release();
    ASSERT_TRUE(inbox.WaitFor(1));
  }
  EXPECT_EQ(inbox.Order(), (std::vector<int64_t>{2, 1}));
  for (auto [id, body] : {std::pair{1, "slow"}, std::pair{2, "fast"}}) {
    CallOutcome out = inbox.Get(id);
    EXPECT_TRUE(out.Ok) << out.Error;
    EXPECT_EQ(out.Result["code"], 200);
    EXPECT_EQ(out.Result["data"], body);
  }
}

TEST(BridgeDispatcherTest, RejectionsCarryThePlainText) {
  struct Case {
    const char* op;
    Json args;
    std::string errorPrefix;
  };
  const std::vector<Case> cases = {
      {"OpenFolderInExplorer", Json::array({"/no/such/velto/folder"}),
       "文件夹不存在: /no/such/velto/folder"},
      {"GetTaskInfo", Json::array({"abc"}), "error parsing arguments: "},
      {"DeleteTask", Json::array({1, 2}), "error parsing arguments: "},
      {"NoSuchOperation", Json::array(), "unknown operation: NoSuchOperation"},
  };
  app::App app;
  Inbox inbox;
  BridgeDispatcher dispatcher(app);
  for (size_t i = 0; i < cases.size(); ++i)
    dispatcher.Dispatch(static_cast<int64_t>(i), cases[i].op, cases[i].args, inbox.Sink());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].op);
    ASSERT_TRUE(inbox.WaitFor(static_cast<int64_t>(i)));
    CallOutcome out = inbox.Get(static_cast<int64_t>(i));
    EXPECT_FALSE(out.Ok);
    EXPECT_TRUE(out.Result.is_null());
    EXPECT_TRUE(out.Error.starts_with(cases[i].errorPrefix)) << out.Error;
  }
}

TEST(BridgeDispatcherTest, ThrownErrorsBecomeRejections) {
  Inbox inbox;
  BridgeDispatcher dispatcher([](std::string_view, const Json&) -> CallOutcome {
    throw std::runtime_error("bad state");
  });
  dispatcher.Dispatch(7, "Anything", Json::array(), inbox.Sink());
  ASSERT_TRUE(inbox.WaitFor(7));
  EXPECT_FALSE(inbox.Get(7).Ok);
  EXPECT_EQ(inbox.Get(7).Error, "bad state");
}

// Workers are joined, not detached: destruction waits for running calls,
// and WaitForAll reports whether any is still running.
TEST(BridgeDispatcherTest, WorkersAreJoined) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> finished{0};
  Inbox inbox;
  std::thread opener;
  {
    BridgeDispatcher dispatcher([&](std::string_view op, const Json&) {
      if (op == "Wait") open.wait();
      ++finished;
      return CallOutcome{true, nullptr, ""};
    });
    for (int i = 0; i < 40; ++i) dispatcher.Dispatch(i, "Quick", Json::array(), inbox.Sink());
    ASSERT_TRUE(dispatcher.WaitForAll(10s));
    EXPECT_EQ(finished, 40);

    dispatcher.Dispatch(100, "Wait", Json::array(), inbox.Sink());
    EXPECT_FALSE(dispatcher.WaitForAll(50ms));
    opener = std::thread([&] {
      std::this_thread::sleep_for(100ms);
      gate.set_value();
    });
  }
  opener.join();
  // The destructor returned only after the waiting call had finished.
  EXPECT_EQ(finished, 41);
  EXPECT_EQ(inbox.Order().size(), 41u);
}

}  // namespace
}  // namespace velto::shell
