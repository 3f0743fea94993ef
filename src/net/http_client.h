// The one HTTP GET client (libcurl) of the program, shared by Get (the bound
// operation's request) and RenderHTML (the preview template): one request
// per object, made, given its header lines, performed once. What a failure
// is called, and which prefix it gets, is the caller's business; this only
// tells what happened.
//
// Every request: GET without a body, only http and https (redirects too),
// redirects followed (at most 10), any content encoding the library can
// decode, no signals (safe on any thread), the body collected in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "util/result.h"

namespace velto::net {

// What came back from one exchange.
struct Fetched {
  bool Completed = false;  // the exchange ran to its end
  long Status = 0;         // the last status line's code; 0 when none arrived
  // No exchange to speak of: the name did not resolve, no connection, a
  // scheme other than http or https, or more redirects than allowed.
  bool Unreachable = false;
  std::string Body;    // as far as it came (a time limit or a break ends it early)
  std::string Reason;  // the library's text for what went wrong; empty when completed

  // A final answer arrived: a status line that was not a redirect left
  // unfollowed, from a server that was reached. A body that broke off after
  // it still counts as answered.
  bool Answered() const;
};

class GetRequest {
 public:
  // How the address is read before anything is sent.
  enum class Url {
    kAbsolute,  // must be absolute with a scheme; "parse \"<url>\": <reason>" otherwise
    kLenient,   // as the library reads a command-line address (a missing scheme guessed)
  };

  // Makes the request. Fails with "out of memory" or, for kAbsolute, with
  // the reason the address cannot be read. Nothing is sent.
  static Result<GetRequest> Make(const std::string& url, Url reading);

  GetRequest(GetRequest&&) noexcept;
  GetRequest& operator=(GetRequest&&) noexcept;
  ~GetRequest();

  // Adds a header line, "Name: value" or "Name;" (an empty value), sent as
  // given. Fails only with "out of memory".
  Status AddHeaderLine(const std::string& line);

  // Sends the request and waits for the whole exchange, for at most
  // `timeLimit` in all (connection, redirects and body included). When a
  // stop is requested through `stop` the exchange is abandoned within
  // moments.
  Fetched Perform(std::chrono::milliseconds timeLimit, std::stop_token stop = {});

 private:
  struct Handles;
  explicit GetRequest(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace velto::net
