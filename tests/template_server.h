// A stand-in content server on 127.0.0.1 that serves the preview template
// with the given text. When held, a request announces itself and waits until
// Release(), so that a cut can be caught in its last step.
#pragma once

#include <httplib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace velto::testutil {

class TemplateServer {
 public:
  explicit TemplateServer(std::string body, bool hold = false)
      : body_(std::move(body)), hold_(hold), released_(release_.get_future().share()) {
    server_.Get("/slice/demo/demo.tpl", [this](const httplib::Request&, httplib::Response& res) {
      if (hold_) {
        std::call_once(enteredOnce_, [this] { entered_.set_value(); });
        released_.wait();
      }
      res.set_content(body_, "text/plain; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TemplateServer() {
    Release();
    server_.stop();
    thread_.join();
  }
  TemplateServer(const TemplateServer&) = delete;
  TemplateServer& operator=(const TemplateServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // True once a request is waiting (within two minutes).
  bool WaitEntered() {
    return entered_.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  }
  void Release() { std::call_once(releaseOnce_, [this] { release_.set_value(); }); }

 private:
  std::string body_;
  bool hold_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::promise<void> entered_;
  std::once_flag enteredOnce_, releaseOnce_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace velto::testutil
