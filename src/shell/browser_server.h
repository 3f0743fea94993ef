// The HTTP server of browser mode: the front end's files and the operations
// of App on the loopback interface (127.0.0.1, and [::1] where the system
// has IPv6), on one port.
//
//   GET  /<file>          the embedded front end ("/" is index.html); no token
//   POST /api/<Operation> body: JSON array of arguments;
//                         header Authorization: Bearer <token>
//                         200 JSON result (null for none), 422 error text,
//                         404 unknown operation
//
// Every request must name the server's own loopback address and port as
// Host, so that a DNS-rebinding page cannot reach it; a POST must also carry
// the token drawn for this server (32 random bytes, hex) and, when it has an
// Origin, come from the server's own origin. Anything else is answered 403
// and runs nothing. WindowMinimise answers null and does nothing; Quit
// answers null and calls the owner's OnQuit.
//
// Threads: a net::LoopbackListener (one accepting thread per address) whose
// connections are each served on a thread of its own, so a long call (a cut)
// never holds up the others. The destructor stops accepting and joins every
// thread, waiting for the calls in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/loopback_listener.h"
#include "util/result.h"

namespace velto::app {
class App;
}

namespace velto::shell {

class BrowserServer {
 public:
  struct Options {
    int Port = 0;  // 0: a free port
    // Called once, on a connection's thread, when the page first calls Quit
    // (before the answer is sent). May be empty.
    std::function<void()> OnQuit;
  };

  // Binds and starts serving. `app` must outlive the server. Fails when the
  // port cannot be bound or no random token can be drawn.
  static Result<std::unique_ptr<BrowserServer>> Start(const app::App& app, Options options);

  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  int port() const;
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string Address() const;

  // Stops accepting connections and waits up to `grace` for the requests in
  // flight to end. True when every thread has ended; false when a call is
  // still running (the destructor would then wait for it).
  bool Stop(std::chrono::milliseconds grace);

 private:
  BrowserServer(const app::App& app, Options options, std::string token);
  // The routes and limits of each listening address.
  void Route(httplib::Server& server, int port);

  const app::App& app_;
  Options options_;
  std::string token_;
  std::atomic<bool> quitCalled_{false};
  std::unique_ptr<net::LoopbackListener> listener_;  // last: destroyed first
};

// A new token: 32 bytes from the system's random source, as 64 hex digits.
Result<std::string> NewToken();

}  // namespace velto::shell
