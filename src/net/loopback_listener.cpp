#include "net/loopback_listener.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "net/ipv6_loopback.h"
#include "net/loopback_host.h"
#include "net/socket_options.h"
#include "util/console.h"
#include "util/fs.h"

namespace velto::net {
namespace {

// How often a free port is chosen anew when [::1] already has it taken.
constexpr int kBindAttempts = 3;
constexpr std::chrono::milliseconds kPoll{1};

std::string Where(const std::string& host, int port) {
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return name + ":" + std::to_string(port);
}

}  // namespace

// One bound address with its accepting thread.
struct LoopbackListener::Address {
  std::string host;
  httplib::Server server;
  // The bound socket until an accepting loop owns it: httplib's server
  // leaves a socket it bound but never listened on open.
  socket_t fd = INVALID_SOCKET;
  std::thread thread;
  bool accepting = false;  // the loop runs, or ran and ended
  std::atomic<bool> stopping{false};
  std::atomic<bool> done{false};

  ~Address() {
    RequestStop();
    if (thread.joinable()) thread.join();
    if (fd != INVALID_SOCKET) CloseSocket(fd);
  }

  void RequestStop() {
    if (!accepting || stopping.exchange(true)) return;
    server.stop();
  }
};

LoopbackListener::LoopbackListener(Options options) : options_(std::move(options)) {}

LoopbackListener::~LoopbackListener() {
  // All stop first, so that their requests in flight end side by side.
  for (auto& a : addresses_) a->RequestStop();
  addresses_.clear();
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::Start(Options options) {
  std::unique_ptr<LoopbackListener> listener(new LoopbackListener(std::move(options)));
  if (Status bound = listener->Bind(); !bound) return Fail(bound.error());
  const Options& o = listener->options_;
  for (auto& a : listener->addresses_) {
    if (o.ForeignHost || o.PreRouting) {
      LoopbackListener* self = listener.get();
      a->server.set_pre_routing_handler([self](const httplib::Request& req,
                                               httplib::Response& res) {
        using Outcome = httplib::Server::HandlerResponse;
        const Options& o = self->options_;
        if (o.ForeignHost && !HostAllowed(req, self->port_)) {
          o.ForeignHost(req, res);
          return Outcome::Handled;
        }
        if (o.PreRouting && o.PreRouting(req, res)) return Outcome::Handled;
        return Outcome::Unhandled;
      });
    }
    if (o.Setup) o.Setup(a->server, listener->port_);
  }
  if (Status running = listener->Run(); !running) return Fail(running.error());
  return listener;
}

bool LoopbackListener::Stop(std::chrono::milliseconds grace) {
  for (auto& a : addresses_) a->RequestStop();
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (auto& a : addresses_) {
    while (!a->done) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPoll);
    }
  }
  return true;
}

Status LoopbackListener::Bind() {
  bool ipv6 = options_.Ipv6 && HasIpv6Loopback();
  for (int attempt = 1;; ++attempt) {
    addresses_.clear();
    if (Status s = BindAddress("127.0.0.1", options_.Port); !s) return s;
    if (!ipv6) return Ok();
    Status s6 = BindAddress("::1", port_);
    if (s6) return Ok();
    // A free port of 127.0.0.1 may be taken on [::1] by another program:
    // choose again.
    if (options_.Port != 0 || attempt == kBindAttempts) {
      addresses_.clear();
      return s6;
    }
  }
}

Status LoopbackListener::BindAddress(const std::string& host, int port) {
  auto a = std::make_unique<Address>();
  a->host = host;
  Address* raw = a.get();
  // Replaces httplib's default SO_REUSEPORT.
  a->server.set_socket_options([raw](socket_t sock) {
    PrepareListeningSocket(sock);
    raw->fd = sock;
  });
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = a->server.bind_to_any_port(host, AI_NUMERICHOST);
    if (bound < 0) bound = 0;
  } else if (!a->server.bind_to_port(host, port, AI_NUMERICHOST)) {
    bound = 0;
  }
  if (bound == 0) {
    int err = errno;
    a->fd = INVALID_SOCKET;  // closed by httplib when binding failed
    return Fail("listen tcp " + Where(host, port) + ": " +
                (err != 0 ? util::ErrnoText(err) : "bind failed"));
  }
  port_ = bound;
  addresses_.push_back(std::move(a));
  return Ok();
}

Status LoopbackListener::Run() {
  // Every thread is made before any accepts, so that a start that fails
  // half-way has served no request: the threads made end without accepting.
  std::promise<bool> go;
  std::shared_future<bool> started = go.get_future().share();
  Status made = Ok();
  for (auto& a : addresses_) {
    Address* raw = a.get();
    const std::string& prefix = options_.AcceptFailure;
    try {
      a->thread = std::thread([raw, started, &prefix] {
        if (!started.get()) return;
        bool ok = raw->server.listen_after_bind();
        int err = errno;
        if (!ok && !raw->stopping && !prefix.empty())
          util::ConsoleLine(prefix + "accept: " + util::ErrnoText(err));
        raw->done = true;
      });
    } catch (const std::system_error& e) {
      made = Fail("listen tcp " + Where(a->host, port_) + ": " + util::ErrnoText(e.code().value()));
      break;
    }
  }
  go.set_value(made.has_value());
  if (!made) return made;
  for (auto& a : addresses_) {
    a->fd = INVALID_SOCKET;  // the accepting loop owns it now
    // stop() only acts once the loop runs: wait for it, so that stopping
    // always ends the thread.
    while (!a->server.is_running() && !a->done) std::this_thread::sleep_for(kPoll);
    a->accepting = true;
  }
  return Ok();
}

}  // namespace velto::net
