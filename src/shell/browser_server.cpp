/*
 * Serves the embedded front end and App's operations over loopback HTTP. Start makes a random
 * token, creates the server and starts a LoopbackListener whose Setup hook calls Route; its
 * ForeignHost hook answers 403. GET requests serve embedded assets with no check. POST requests
 * must pass the Origin and bearer-token checks and name /api/<op>. WindowMinimise and Quit are
 * answered here, and any other operation goes to App::Call with a JSON array of arguments.
 */
#include "shell/browser_server.h"

#include <httplib.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "net/loopback_host.h"
#include "net/thread_per_connection.h"
#include "shell/web_assets.h"
#include "util/fs.h"
#include "util/random_bytes.h"

namespace velto::shell {
namespace {

// 32 random bytes give a 64-digit hex token.
constexpr size_t kTokenBytes = 32;
// Connections served at once; the accepting thread waits for a free slot
// beyond this (a browser opens six per host).
constexpr size_t kMaxConnections = 128;
// Bodies above 16 MiB are refused by httplib before the handler runs.
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

constexpr const char* kForbidden = "禁止访问";
constexpr const char* kNotFound = "文件不存在";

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
  // Several Origin headers are refused rather than picking one.
  if (count > 1) return false;
  std::string origin = req.get_header_value("Origin");
  constexpr std::string_view kScheme = "http://";
  // Only the scheme is compared case-insensitively; the host and port after it go to
  // IsOwnLoopbackAuthority as sent.
  return Lower(origin).starts_with(kScheme) &&
         net::IsOwnLoopbackAuthority(std::string_view(origin).substr(kScheme.size()), port);
}

// Takes as long whatever the first differing byte, so the answer's timing
// tells nothing of the token.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the loop from being cut short at the first difference.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool TokenMatches(const httplib::Request& req, const std::string& token) {
  // None or several Authorization headers fail.
  if (req.get_header_value_count("Authorization") != 1) return false;
  std::string value = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // A header shorter than the prefix fails here. For example, "Bearer" alone lowers to "bearer",
  // which lacks the trailing space. Spaces around the token are then trimmed.
  if (!Lower(value.substr(0, kScheme.size())).starts_with(kScheme)) return false;
  std::string_view given = std::string_view(value).substr(kScheme.size());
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

void ServeFile(const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  // Other paths go to FindWebAsset as given, leading slash included.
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
  std::string_view data = asset->Data;  // embedded: lives for the whole run
  // The provider writes slices straight from the embedded bytes, with no copy of the asset body.
  res.set_content_provider(data.size(), std::string(asset->Mime),
                           [data](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(data.data() + offset, length);
                           });
}

}  // namespace

Result<std::string> NewToken() {
  unsigned char bytes[kTokenBytes];
  if (Status filled = util::RandomBytes(bytes, sizeof bytes); !filled) return Fail(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High nibble first: the byte 0xA7 gives "a7".
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

BrowserServer::BrowserServer(const app::App& app, Options options, std::string token)
    : app_(app), options_(std::move(options)), token_(std::move(token)) {}

// The listener is stopped first, while the members its handlers reach through this are still
// intact.
BrowserServer::~BrowserServer() { listener_.reset(); }

Result<std::unique_ptr<BrowserServer>> BrowserServer::Start(const app::App& app,
                                                            Options options) {
  auto token = NewToken();
  if (!token) return Fail(token.error());
  // Port is read before options is moved into the server.
  int port = options.Port;
  std::unique_ptr<BrowserServer> server(new BrowserServer(app, std::move(options), *token));
  BrowserServer* self = server.get();
  auto listener = net::LoopbackListener::Start({
      .Port = port,
      .ForeignHost =
          [](const httplib::Request& req, httplib::Response& res) {
            // Every answer of the API is marked not to be stored, a refusal too.
            if (req.method == "POST") res.set_header("Cache-Control", "no-store");
            AnswerText(res, 403, kForbidden);
          },
      .Setup = [self](httplib::Server& s, int ownPort) { self->Route(s, ownPort); },
      .AcceptFailure = "浏览器模式服务异常: ",
  });
  if (!listener) return Fail(listener.error());
  // Stored only on success; a failed start destroys the server without a listener.
  server->listener_ = std::move(*listener);
  return server;
}

int BrowserServer::port() const { return listener_->port(); }

std::string BrowserServer::Address() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + token_;
}

bool BrowserServer::Stop(std::chrono::milliseconds grace) { return listener_->Stop(grace); }

void BrowserServer::Route(httplib::Server& server, int port) {
  // Each connection gets its own thread, so a long cut never holds up other requests.
  server.new_task_queue = [] { return new net::ThreadPerConnection(kMaxConnections); };
  server.set_payload_max_length(kMaxBodyBytes);
  // An idle kept-alive connection holds its thread, and stopping the server
  // waits for it: keep the wait short.
  server.set_keep_alive_timeout(1);
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

  // GET needs no token, so the page loads from its address.
  server.Get(".*", ServeFile);
  server.Post(".*", [this, port](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // Both checks run before the path is looked at, so an unauthorised request gets 403 for any
    // path, never 404.
    if (!OriginAllowed(req, port) || !TokenMatches(req, token_))
      return AnswerText(res, 403, kForbidden);
    constexpr std::string_view kPrefix = "/api/";
    if (!req.path.starts_with(kPrefix)) return AnswerText(res, 404, kNotFound);
    std::string op = req.path.substr(kPrefix.size());
    if (op == "WindowMinimise") return AnswerJson(res, nullptr);
    if (op == "Quit") {
      // exchange makes OnQuit run at most once, even for repeated or concurrent Quit requests.
      if (options_.OnQuit && !quitCalled_.exchange(true)) options_.OnQuit();
      return AnswerJson(res, nullptr);
    }
    if (!app_.Has(op)) return AnswerText(res, 404, "unknown operation: " + op);
    app::Json args = app::Json::array();
    // An empty body means no arguments. A body of {} gets 422 for not being an array.
    if (!req.body.empty()) {
      try {
        args = app::Json::parse(req.body);
      } catch (const app::Json::exception& e) {
        return AnswerText(res, 422, std::string("error parsing arguments: ") + e.what());
      }
      if (!args.is_array())
        return AnswerText(res, 422, "error parsing arguments: arguments must be a JSON array");
    }
    // The call runs on the connection's thread. A failure answers 422 with its error text, and a
    // success answers 200 with the result's JSON.
    app::CallOutcome outcome = app_.Call(op, args);
    if (!outcome.Ok) return AnswerText(res, 422, outcome.Error);
    AnswerJson(res, outcome.Result);
  });
}

}  // namespace velto::shell
