#include "net/http_get.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace velto::net {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A header name must be an HTTP token, and a value must hold no control
// character but TAB: anything else could end the header line early and
// smuggle further headers into the request.
bool ValidHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

bool ValidHeaderValue(const std::string& value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

models::ApiResponse Failure(const std::string& prefix, const std::string& reason) {
  return models::ApiResponse{500, "", prefix + reason};
}

}  // namespace

std::string CanonicalHeaderName(const std::string& name) {
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

models::ApiResponse Get(const std::string& url, const std::map<std::string, std::string>& headers) {
  GlobalInit();

  // Building the request: the URL must parse as an absolute address.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return Failure("请求创建失败: ", "out of memory");
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
    return Failure("请求创建失败: ", "parse \"" + url + "\": " + curl_url_strerror(uc));

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failure("请求创建失败: ", "out of memory");

  // One value per canonical name; a later entry replaces an earlier one.
  std::map<std::string, std::string> canonical;
  for (const auto& [name, value] : headers) {
    if (!ValidHeaderName(name))
      return Failure("请求失败: ", "Get \"" + url + "\": invalid header field name \"" + name + "\"");
    if (!ValidHeaderValue(value))
      return Failure("请求失败: ", "Get \"" + url + "\": invalid header field value for \"" +
                                       CanonicalHeaderName(name) + "\"");
    canonical[CanonicalHeaderName(name)] = value;
  }
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : canonical) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return Failure("请求创建失败: ", "out of memory");
    list.release();
    list.reset(next);
  }

  std::string body;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  bool redirect_failed = rc != CURLE_OK && status >= 300 && status < 400;
  bool no_exchange = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
                     rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL;
  if (status == 0 || redirect_failed || no_exchange) {
    std::string reason = error[0] ? error : curl_easy_strerror(rc);
    if (rc == CURLE_OK) reason = "no response";
    return Failure("请求失败: ", "Get \"" + url + "\": " + reason);
  }
  // A body cut short (the time limit included) is returned as far as it came.
  return models::ApiResponse{status, std::move(body), ""};
}

}  // namespace velto::net
