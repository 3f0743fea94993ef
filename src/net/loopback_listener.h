// The one way this program listens for HTTP: a loopback listener (cpp-httplib
// underneath) on one port of 127.0.0.1 and, where the system has it, of
// [::1]. Its users register handlers; it owns the sockets and the threads.
//
// Contract:
// - Start binds every address and makes every thread before any of them
//   accepts: when it fails, nothing is left open and no handler ran. With
//   port 0 the system chooses the port on 127.0.0.1, and a port that [::1]
//   has taken already is chosen anew (3 tries).
// - Sockets: SO_REUSEADDR (a restart takes the port back while the last
//   run's connections linger) and never SO_REUSEPORT (which would let
//   another program bind the same port and take some of the connections);
//   close-on-exec. The addresses are numeric, never resolved.
// - Host check (when `ForeignHost` is set): a request whose Host is not
//   exactly one loopback name with this listener's port (HostAllowed) is
//   answered by `ForeignHost` before anything else sees it, its body unread.
// - Threads: one accepting thread per address; requests are served by the
//   task queue each server gets in `setup` (httplib's pool unless the user
//   chooses). Stop stops accepting; the destructor stops and joins every
//   thread, so it waits for the requests in flight: never destroy the
//   listener while holding a lock its handlers take. Stop and the
//   destructor belong to the owner: one call at a time.
// - When accepting ends with an error (not a stop), one console line says so:
//   `AcceptFailure` + "accept: " + the reason; none when it is empty.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velto::net {

class LoopbackListener {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // True when it answered the request; false passes it on to the routes.
  using PreRoutingHandler = std::function<bool(const httplib::Request&, httplib::Response&)>;

  struct Options {
    int Port = 0;         // 0: a free port, chosen by the system
    bool Ipv6 = true;     // false: 127.0.0.1 only
    Handler ForeignHost;  // the refusal of a foreign Host; empty: no Host check
    // Every request that passed the Host check comes here first, before
    // httplib's routes and before its body is read.
    PreRoutingHandler PreRouting;
    // Called once per address, after the binding and before any request:
    // registers the routes and sets the server's own limits (task queue,
    // keep-alive, body size, default headers). `port` is the listener's.
    // Must not set socket options or a pre-routing handler.
    std::function<void(httplib::Server& server, int port)> Setup;
    std::string AcceptFailure;  // the console line's opening, e.g. "预览服务异常: "
  };

  // Binds and starts accepting. Fails with "listen tcp <address>:<port>:
  // <reason>" (the address in brackets for [::1]).
  static Result<std::unique_ptr<LoopbackListener>> Start(Options options);

  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }

  // Stops accepting on every address and waits up to `grace` for the
  // requests in flight. True when every thread has ended; false when a
  // request is still running (the destructor then waits for it).
  bool Stop(std::chrono::milliseconds grace);

 private:
  struct Address;

  explicit LoopbackListener(Options options);
  Status Bind();
  Status BindAddress(const std::string& host, int port);
  Status Run();

  Options options_;
  int port_ = 0;
  std::vector<std::unique_ptr<Address>> addresses_;  // last: destroyed first
};

}  // namespace velto::net
