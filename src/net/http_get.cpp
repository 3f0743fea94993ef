#include "net/http_get.h"

#include <cctype>
#include <chrono>
#include <string_view>
#include <utility>

#include "net/http_client.h"

namespace velto::net {
namespace {

constexpr std::chrono::milliseconds kGetTimeLimit{10'000};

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
  // Building the request: the URL must parse as an absolute address.
  auto request = GetRequest::Make(url, GetRequest::Url::kAbsolute);
  if (!request) return Failure("请求创建失败: ", request.error().message());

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
  for (const auto& [name, value] : canonical) {
    if (auto added = request->AddHeaderLine(value.empty() ? name + ";" : name + ": " + value);
        !added)
      return Failure("请求创建失败: ", added.error().message());
  }

  Fetched got = request->Perform(kGetTimeLimit);
  if (!got.Answered()) {
    std::string reason = got.Completed ? "no response" : got.Reason;
    return Failure("请求失败: ", "Get \"" + url + "\": " + reason);
  }
  // A body cut short (the time limit included) is returned as far as it came.
  return models::ApiResponse{got.Status, std::move(got.Body), ""};
}

}  // namespace velto::net
