/*
 * Wraps one libcurl easy handle per GET request. Make reads the address, strictly through a CURLU
 * handle or leniently as a plain string, and attaches it to the handle. AddHeaderLine grows a
 * curl_slist kept beside it. Perform sets the fixed transfer options, runs the exchange once and
 * sums up the outcome in a Fetched. Handles owns all three library objects, so their cleanup order
 * is fixed, and the library's global setup runs once per process before the first handle is made.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace velto::net {
namespace {

// call_once lets first requests made from several threads share a single curl_global_init.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Write callback: appends each chunk to the string given as WRITEDATA. Returning the full byte
// count tells libcurl the chunk was taken; any other count would abort the transfer.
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

bool IsRedirect(long status) { return status >= 300 && status < 400; }

}  // namespace

// Declared in the order they must go: the easy handle refers to the parsed
// address and the header list until it is cleaned up.
struct GetRequest::Handles {
  std::unique_ptr<CURLU, UrlDeleter> url;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  std::unique_ptr<CURL, CurlDeleter> curl;
};

bool Fetched::Answered() const {
  // Example: a 302 left when redirects ran out has Completed false and a redirect status, so it is
  // not answered, while a 200 whose body broke off stays answered.
  return Status != 0 && !(!Completed && IsRedirect(Status)) && !Unreachable;
}

Result<GetRequest> GetRequest::Make(const std::string& url, Url reading) {
  GlobalInit();
  auto handles = std::make_unique<Handles>();
  if (reading == Url::kAbsolute) {
    handles->url.reset(curl_url());
    if (!handles->url) return Fail("out of memory");
    if (CURLUcode uc = curl_url_set(handles->url.get(), CURLUPART_URL, url.c_str(), 0);
        uc != CURLUE_OK)
      return Fail("parse \"" + url + "\": " + curl_url_strerror(uc));
  }
  handles->curl.reset(curl_easy_init());
  if (!handles->curl) return Fail("out of memory");
  if (handles->url)
    curl_easy_setopt(handles->curl.get(), CURLOPT_CURLU, handles->url.get());
  else
    curl_easy_setopt(handles->curl.get(), CURLOPT_URL, url.c_str());
  return GetRequest(std::move(handles));
}

GetRequest::GetRequest(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
GetRequest::GetRequest(GetRequest&&) noexcept = default;
GetRequest& GetRequest::operator=(GetRequest&&) noexcept = default;
GetRequest::~GetRequest() = default;

Status GetRequest::AddHeaderLine(const std::string& line) {
  // On an empty list this creates one; otherwise it returns the same head, so releasing first
  // keeps reset from freeing the list it is about to hold.
  curl_slist* next = curl_slist_append(handles_->headers.get(), line.c_str());
  if (!next) return Fail("out of memory");
  handles_->headers.release();
  handles_->headers.reset(next);
  return Ok();
}

namespace {

// libcurl asks several times a second whether to go on.
int KeepGoing(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

Fetched GetRequest::Perform(std::chrono::milliseconds timeLimit, std::stop_token stop) {
  Fetched out;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = handles_->curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.Body);
  if (handles_->headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, handles_->headers.get());
  // Progress callbacks are switched on only when a stop can actually arrive.
  if (stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, KeepGoing);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  }

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.Status);
  // The error buffer lives on this frame only.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  out.Completed = rc == CURLE_OK;
  out.Unreachable = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
                    rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL;
  // The error buffer holds the more specific text when libcurl filled it; otherwise the generic
  // text for the code is used.
  if (!out.Completed) out.Reason = error[0] ? error : curl_easy_strerror(rc);
  return out;
}

}  // namespace velto::net
