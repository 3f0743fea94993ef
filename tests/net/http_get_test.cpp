// Get against a loopback server of the test: statuses and bodies pass
// through, failures become 500 records with their prefixes, and request
// headers arrive once each under their canonical names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/http_get.h"

namespace velto::net {
namespace {

using models::ApiResponse;

// Serves on 127.0.0.1 at a free port for the life of the object.
class LoopbackServer {
 public:
  // Every route is registered before binding. `/loop` and `/to-file` give `Get` a redirect it must
  // refuse.
  LoopbackServer() {
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<h1>no such page</h1>", "text/html");
    });
    server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("boom", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/ok");
    });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop");
    });
    server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    // Echoes the request headers, one "name: value" line each, as received.
    server_.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      // `req.headers` is a multimap, so a header sent twice would show up here as two lines.
      for (const auto& [name, value] : req.headers) body += name + ": " + value + "\n";
      res.set_content(body, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // `listen_after_bind` blocks until `stop`, so it runs on its own thread. The loop below waits
    // up to 500 × 10 ms = 5 s for the server to run, then goes on either way.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~LoopbackServer() {
    // `stop` must come first: without it `listen_after_bind` never returns and `join` would hang.
    server_.stop();
    thread_.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The lines of /headers whose name equals `name` without regard to case.
  static std::vector<std::string> HeaderLines(const std::string& body, const std::string& name) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      std::string line = body.substr(start, end - start);
      start = end == std::string::npos ? body.size() : end + 1;
      size_t colon = line.find(':');
      if (colon != name.size()) continue;
      if (strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) lines.push_back(line);
    }
    return lines;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

// A loopback port that nothing listens on: bound once, then released.
int ClosedPort() {
  // Port 0 lets the system choose, and `getsockname` reads the choice back. Closing frees the
  // port, so a connect to it is refused as long as nothing else binds it meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(HttpGet, ResponsesPassThroughWhateverTheirStatus) {
  LoopbackServer server;
  struct Case {
    const char* path;
    ApiResponse expected;
  } cases[] = {
      {"/ok", {200, "hello", ""}},
      {"/missing", {404, "<h1>no such page</h1>", ""}},
      {"/broken", {500, "boom", ""}},
      {"/redirect", {200, "hello", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The whole record is compared, so a passed-through response also has an empty `Message`.
    EXPECT_EQ(Get(server.Url(c.path), {}), c.expected);
  }
}

TEST(HttpGet, FailuresAreRecordsWithTheirPrefix) {
  LoopbackServer server;
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {"not a url", "请求创建失败: "},
      {"http://exa mple.com/", "请求创建失败: "},
      {"", "请求创建失败: "},
      {"http://[::1/", "请求创建失败: "},
      {refused, "请求失败: "},
      {server.Url("/loop"), "请求失败: "},
      // Only http and https are fetched, also at the end of a redirect.
      {"file:///etc/hostname", "请求失败: "},
      {server.Url("/to-file"), "请求失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ApiResponse r = Get(c.url, {});
    // Every failure has the same shape: code 500, no data, and a prefix followed by a non-empty
    // reason.
    EXPECT_EQ(r.Code, 500);
    EXPECT_EQ(r.Data, "");
    EXPECT_TRUE(r.Message.starts_with(c.prefix)) << r.Message;
    EXPECT_GT(r.Message.size(), c.prefix.size()) << "the reason follows the prefix";
  }
}

TEST(HttpGet, HeadersArriveOnceUnderTheirCanonicalNames) {
  LoopbackServer server;
  // In a `std::map` the two Content-Type spellings are distinct keys. Both canonicalise to one
  // name, only one is sent, and either value is accepted.
  ApiResponse r = Get(server.Url("/headers"), {{"content-type", "text/a"},
                                               {"CONTENT-TYPE", "text/b"},
                                               {"x-FOO-bar", "1"},
                                               {"accept", "text/html"}});
  ASSERT_EQ(r.Code, 200) << r.Message;
  auto contentType = LoopbackServer::HeaderLines(r.Data, "Content-Type");
  ASSERT_EQ(contentType.size(), 1u) << r.Data;
  EXPECT_TRUE(contentType[0] == "Content-Type: text/a" || contentType[0] == "Content-Type: text/b")
      << contentType[0];
  EXPECT_EQ(LoopbackServer::HeaderLines(r.Data, "X-Foo-Bar"),
            std::vector<std::string>{"X-Foo-Bar: 1"});
  EXPECT_EQ(LoopbackServer::HeaderLines(r.Data, "Accept"),
            std::vector<std::string>{"Accept: text/html"});
}

// A header line break in a name or value must not reach the wire as a
// second header; the request is refused instead.
TEST(HttpGet, HeadersThatWouldBreakTheRequestAreRefused) {
  LoopbackServer server;
  // Each map holds one header with a line break in its value or name, a space in its name, or an
  // empty name.
  const std::map<std::string, std::string> bad[] = {
      {{"X-A", "1\r\nX-Injected: yes"}},
      {{"X-A", "1\nX-Injected: yes"}},
      {{"X-Injected: yes\r\nX-A", "1"}},
      {{"bad name", "1"}},
      {{"", "1"}},
  };
  for (const auto& headers : bad) {
    SCOPED_TRACE(headers.begin()->first);
    ApiResponse r = Get(server.Url("/headers"), headers);
    EXPECT_EQ(r.Code, 500) << r.Data;
    EXPECT_TRUE(r.Message.starts_with("请求失败: ")) << r.Message;
    // `Data` is empty on failure, so this also shows no injected header was echoed back.
    EXPECT_TRUE(LoopbackServer::HeaderLines(r.Data, "X-Injected").empty());
  }
}

TEST(HttpGet, CanonicalHeaderNames) {
  struct Case {
    const char* name;
    const char* canonical;
  } cases[] = {
      {"content-type", "Content-Type"}, {"CONTENT-TYPE", "Content-Type"},
      {"x-FOO-bar", "X-Foo-Bar"},       {"accept", "Accept"},
      {"Content-Type", "Content-Type"}, {"www-authenticate", "Www-Authenticate"},
      {"a--b", "A--B"},                 {"x_forwarded", "X_forwarded"},
  };
  // The first letter and each letter after a hyphen are upper-cased, the rest lower-cased. An
  // underscore is not a separator, so "x_forwarded" gives "X_forwarded", and "a--b" gives "A--B".
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderName(c.name), c.canonical) << c.name;
}

}  // namespace
}  // namespace velto::net
