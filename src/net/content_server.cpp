/*
 * Resolves the content server's base address: a validated setting from SetContentServerBase or the
 * environment, or else a built-in loopback server, started lazily, that serves two documents
 * embedded in the executable. All state lives in one function-local static State. Its mutex guards
 * the setting, the one-shot failure report and the built-in server, so Start always runs under
 * that lock. ValidateBase checks addresses with libcurl's URL API and strips trailing slashes
 * before they are stored.
 */
#include "net/content_server.h"

#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/loopback_listener.h"
#include "util/console.h"
#include "util/embedded.h"
#include "util/environment.h"

VELTO_EMBEDDED_BUNDLE(content)

namespace velto::net {
namespace {

struct Document {
  std::string_view urlPath;
  std::string_view bundlePath;
  std::string_view contentType;
};

// Paths match exactly. Serve passes req.path, which holds no query, so "/slice/demo/demo.tpl?v=2"
// still finds the template.
constexpr Document kDocuments[] = {
    {"/slice/welcome_v1.0.html", "slice/welcome_v1.0.html", "text/html; charset=utf-8"},
    {"/slice/demo/demo.tpl", "slice/demo/demo.tpl", "text/plain; charset=utf-8"},
};

// The built-in document at `urlPath` and its type.
std::optional<std::pair<std::string_view, std::string_view>> FindDocument(std::string_view urlPath) {
  for (const Document& doc : kDocuments) {
    if (urlPath != doc.urlPath) continue;
    // An entry whose file is absent from the bundle falls through to the later entries and then to
    // nullopt, so its path answers 404.
    if (auto data = util::FindEmbedded(embedded::content(), doc.bundlePath))
      return std::pair{std::string_view(data->data(), data->size()), doc.contentType};
  }
  return std::nullopt;
}

void Serve(const httplib::Request& req, httplib::Response& res) {
  if (auto doc = FindDocument(req.path)) {
    res.status = 200;
    // c_str() gives the content type the terminator that a string_view does not promise.
    res.set_content(doc->first.data(), doc->first.size(), std::string(doc->second).c_str());
    return;
  }
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// The built-in server. One static instance: its destructor runs at process
// exit and stops and joins the listener's threads.
class BuiltInServer {
 public:
  // Called with the module lock held.
  Result<std::string> Start() {
    // A second call returns the address already made and opens no other port.
    if (listener_) return base_;
    auto listener = LoopbackListener::Start({
        .Ipv6 = false,
        .Setup =
            [](httplib::Server& server, int) {
              // Two documents of a few hundred kilobytes: a couple of workers do.
              server.new_task_queue = [] { return new httplib::ThreadPool(2); };
              // One request per connection, so that no idle keep-alive
              // connection delays the join at exit.
              server.set_keep_alive_max_count(1);
              // Bounds how long a silent client can hold one of the two workers.
              server.set_read_timeout(std::chrono::seconds(5));
              // ".*" routes every GET path to Serve, which answers 404 for anything not in
              // kDocuments.
              server.Get(".*", Serve);
            },
    });
    if (!listener) return Fail("内置内容服务启动失败: 无法在 127.0.0.1 上监听");
    listener_ = std::move(*listener);
    base_ = "http://127.0.0.1:" + std::to_string(listener_->port());
    return base_;
  }

 private:
  std::unique_ptr<LoopbackListener> listener_;
  std::string base_;
};

struct State {
  std::mutex mu;
  std::optional<std::string> setting;
  bool reportedFailure = false;
  // Declared last: destroyed first at exit, while the lock still exists.
  BuiltInServer builtIn;
};

State& S() {
  static State state;
  return state;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool Has(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  // A part counts only when libcurl returns it and it is not empty. curl_free accepts the null
  // that a failed get leaves.
  bool has = curl_url_get(url, part, &value, 0) == CURLUE_OK && value && *value;
  curl_free(value);
  return has;
}

Result<std::string> ValidateBase(std::string_view text) {
  std::string url(text);
  auto invalid = [&url](std::string_view why) {
    return Fail("内容服务地址无效: \"" + url + "\": " + std::string(why));
  };
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return invalid("out of memory");
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so the scheme check below can give its own
  // reason.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return invalid("不是绝对地址");
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string schemeText = scheme ? scheme : "";
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") return invalid("只支持 http 和 https");
  if (!Has(parsed.get(), CURLUPART_HOST)) return invalid("缺少主机名");
  if (Has(parsed.get(), CURLUPART_USER)) return invalid("不能包含用户名");
  // Checked on the raw text, so even a bare trailing "?" or "#" is refused.
  if (url.find('?') != std::string::npos || url.find('#') != std::string::npos)
    return invalid("不能包含查询或片段");
  while (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace

std::string ContentServerBase() {
  State& s = S();
  std::lock_guard lock(s.mu);
  if (s.setting) return *s.setting;
  auto base = s.builtIn.Start();
  if (base) return *base;
  // A failed start leaves no listener, so every later call tries Start again and returns empty
  // again. Only the first failure is printed.
  if (!s.reportedFailure) {
    s.reportedFailure = true;
    util::ConsoleLine(base.error().message());
  }
  return "";
}

std::optional<std::string_view> BuiltInDocumentInUse(std::string_view urlPath) {
  {
    State& s = S();
    std::lock_guard lock(s.mu);
    if (s.setting) return std::nullopt;
  }
  // FindDocument reads only the constant table and the bundle, so it runs after the lock is
  // released.
  auto doc = FindDocument(urlPath);
  if (!doc) return std::nullopt;
  return doc->first;
}

Status SetContentServerBase(std::string_view url) {
  // Validation runs before the lock is taken, and a failure leaves any earlier setting in place.
  auto base = ValidateBase(url);
  if (!base) return Fail(base.error());
  State& s = S();
  std::lock_guard lock(s.mu);
  s.setting = *base;
  return Ok();
}

void ClearContentServerBase() {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.setting.reset();
}

Status LoadContentServerFromEnvironment() {
  const auto env = util::GetEnv(kContentServerEnv);
  if (!env) return Ok();
  const std::string& value = *env;
  State& s = S();
  std::lock_guard lock(s.mu);
  if (s.setting) return Ok();  // the command-line option was given
  auto base = ValidateBase(value);
  if (!base) return FailWrap(std::string(kContentServerEnv) + ": ", base.error());
  s.setting = *base;
  return Ok();
}

Result<std::string> StartBuiltInContentServer() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return s.builtIn.Start();
}

}  // namespace velto::net
