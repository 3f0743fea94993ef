#include "shell/browser_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app.h"
#include "net/ipv6_loopback.h"
#include "net/loopback_host.h"
#include "shell/web_assets.h"
#include "util/console.h"
#include "util/fs.h"

namespace velto::shell {
namespace {

constexpr size_t kTokenBytes = 32;
// Connections served at once; the accepting thread waits for a free slot
// beyond this (a browser opens six per host).
constexpr size_t kMaxConnections = 128;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;
// How often a free port is chosen anew when [::1] already has it taken.
constexpr int kBindAttempts = 3;
constexpr std::chrono::milliseconds kPoll{5};

constexpr const char* kForbidden = "禁止访问";
constexpr const char* kNotFound = "文件不存在";

// Runs each task (one connection) on a thread of its own, so that a call
// running for minutes never waits behind others nor holds them up. Finished
// threads are joined as new ones start; shutdown joins the rest.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ~ThreadPerConnection() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::list<Worker> finished;
    {
      std::unique_lock lock(mu_);
      slot_free_.wait(lock, [&] { return active_ < kMaxConnections; });
      for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), workers_, it);
        it = next;
      }
      Worker& w = workers_.emplace_back();
      try {
        // The new thread marks itself done under mu_, which is held until
        // w.thread is assigned.
        w.thread = std::thread([this, &w, fn] {
          fn();
          std::lock_guard done_lock(mu_);
          w.done = true;
          --active_;
          slot_free_.notify_all();
        });
        ++active_;
      } catch (const std::system_error&) {
        // No thread to be had: serve the connection on the accepting thread
        // rather than drop it.
        workers_.pop_back();
        lock.unlock();
        fn();
      }
    }
    for (Worker& w : finished) w.thread.join();
  }

  void shutdown() override {
    std::list<Worker> all;
    {
      std::lock_guard lock(mu_);
      all.swap(workers_);
    }
    for (Worker& w : all)
      if (w.thread.joinable()) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  std::mutex mu_;
  std::condition_variable slot_free_;
  std::list<Worker> workers_;
  size_t active_ = 0;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// No Origin (a same-origin GET, a client that is no browser), or one of
// the server's own.
bool OriginAllowed(const httplib::Request& req, int port) {
  size_t count = req.get_header_value_count("Origin");
  if (count == 0) return true;
  if (count > 1) return false;
  std::string origin = req.get_header_value("Origin");
  constexpr std::string_view scheme = "http://";
  return Lower(origin).starts_with(scheme) &&
         net::IsOwnLoopbackAuthority(std::string_view(origin).substr(scheme.size()), port);
}

// Takes as long whatever the first differing byte, so the answer's timing
// tells nothing of the token.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool TokenMatches(const httplib::Request& req, const std::string& token) {
  if (req.get_header_value_count("Authorization") != 1) return false;
  std::string value = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  if (!Lower(value.substr(0, scheme.size())).starts_with(scheme)) return false;
  std::string_view given = std::string_view(value).substr(scheme.size());
  while (!given.empty() && given.front() == ' ') given.remove_prefix(1);
  while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
  return ConstantTimeEqual(given, token);
}

void AnswerText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void AnswerJson(httplib::Response& res, const app::Json& value) {
  res.status = 200;
  res.set_content(value.dump(-1, ' ', false, app::Json::error_handler_t::replace),
                  "application/json");
}

void ServeFile(const httplib::Request& req, httplib::Response& res, int port) {
  if (!net::HostAllowed(req, port)) return AnswerText(res, 403, kForbidden);
  std::string_view path = req.path;
  if (path == "/") path = "index.html";
  std::optional<WebAsset> asset = FindWebAsset(path);
  if (!asset) return AnswerText(res, 404, kNotFound);
  res.status = 200;
  if (path.ends_with("index.html")) {
    // The page's address carries the token: never keep the page in a
    // cache, and never pass the address on as a referrer.
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
  } else {
    res.set_header("Cache-Control", "no-cache");
  }
  std::string_view data = asset->data;  // embedded: lives for the whole run
  res.set_content_provider(data.size(), std::string(asset->mime),
                           [data](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(data.data() + offset, length);
                           });
}

}  // namespace

struct BrowserServer::Listener {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> done{false};

  ~Listener() {
    RequestStop();
    if (thread.joinable()) thread.join();
  }

  void RequestStop() {
    if (!thread.joinable() || stopping.exchange(true)) return;
    // stop() only acts once the accepting loop runs; until then wait for it.
    while (!server.is_running() && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  }
};

Result<std::string> NewToken() {
  unsigned char bytes[kTokenBytes];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("getrandom: " + util::ErrnoText(errno));
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

BrowserServer::BrowserServer(const app::App& app, Options options, std::string token)
    : app_(app), options_(std::move(options)), token_(std::move(token)) {}

BrowserServer::~BrowserServer() { listeners_.clear(); }

Result<std::unique_ptr<BrowserServer>> BrowserServer::Start(const app::App& app,
                                                            Options options) {
  auto token = NewToken();
  if (!token) return Fail(token.error());
  int port = options.port;
  std::unique_ptr<BrowserServer> server(new BrowserServer(app, std::move(options), *token));
  if (Status bound = server->Bind(port); !bound) return Fail(bound.error());
  return server;
}

std::string BrowserServer::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

bool BrowserServer::Stop(std::chrono::milliseconds grace) {
  for (auto& l : listeners_) l->RequestStop();
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (auto& l : listeners_) {
    while (!l->done) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPoll);
    }
  }
  return true;
}

Status BrowserServer::Bind(int port) {
  bool ipv6 = net::HasIpv6Loopback();
  for (int attempt = 1;; ++attempt) {
    listeners_.clear();
    if (Status s = Listen("127.0.0.1", port); !s) return s;
    if (!ipv6) return Ok();
    Status s6 = Listen("::1", port_);
    if (s6) return Ok();
    // A free port of 127.0.0.1 may be taken on [::1] by another program:
    // choose again.
    if (port != 0 || attempt == kBindAttempts) {
      listeners_.clear();
      return s6;
    }
  }
}

Status BrowserServer::Listen(const std::string& host, int port) {
  auto l = std::make_unique<Listener>();
  httplib::Server& server = l->server;
  server.new_task_queue = [] { return new ThreadPerConnection(); };
  // Replaces httplib's default SO_REUSEPORT, which would let another program
  // bind the same port and take some of the connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  server.set_payload_max_length(kMaxBodyBytes);
  // An idle kept-alive connection holds its thread, and stopping the server
  // waits for it: keep the wait short.
  server.set_keep_alive_timeout(1);
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

  server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    ServeFile(req, res, port_);
  });
  server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (!net::HostAllowed(req, port_) || !OriginAllowed(req, port_) || !TokenMatches(req, token_))
      return AnswerText(res, 403, kForbidden);
    constexpr std::string_view prefix = "/api/";
    if (!req.path.starts_with(prefix)) return AnswerText(res, 404, kNotFound);
    std::string op = req.path.substr(prefix.size());
    if (op == "WindowMinimise") return AnswerJson(res, nullptr);
    if (op == "Quit") {
      if (options_.on_quit && !quit_called_.exchange(true)) options_.on_quit();
      return AnswerJson(res, nullptr);
    }
    if (!app_.Has(op)) return AnswerText(res, 404, "unknown operation: " + op);
    app::Json args = app::Json::array();
    if (!req.body.empty()) {
      try {
        args = app::Json::parse(req.body);
      } catch (const app::Json::exception& e) {
        return AnswerText(res, 422, std::string("error parsing arguments: ") + e.what());
      }
      if (!args.is_array())
        return AnswerText(res, 422, "error parsing arguments: arguments must be a JSON array");
    }
    app::CallOutcome outcome = app_.Call(op, args);
    if (!outcome.ok) return AnswerText(res, 422, outcome.error);
    AnswerJson(res, outcome.result);
  });

  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(host, AI_NUMERICHOST);
    if (bound < 0) bound = 0;
  } else if (!server.bind_to_port(host, port, AI_NUMERICHOST)) {
    bound = 0;
  }
  if (bound == 0) {
    int err = errno;
    std::string where = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return Fail("listen tcp " + where + ":" + std::to_string(port) + ": " +
                (err != 0 ? util::ErrnoText(err) : "bind failed"));
  }
  port_ = bound;
  Listener* raw = l.get();
  l->thread = std::thread([raw] {
    bool ok = raw->server.listen_after_bind();
    int err = errno;
    if (!ok && !raw->stopping)
      util::ConsoleLine(std::string("浏览器模式服务异常: accept: ") + util::ErrnoText(err));
    raw->done = true;
  });
  listeners_.push_back(std::move(l));
  return Ok();
}

}  // namespace velto::shell
