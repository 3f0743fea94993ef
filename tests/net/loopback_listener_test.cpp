// The loopback listener over real sockets: both stacks answer on one port,
// the Host check keeps foreign names away from the handlers, a start that
// fails leaves no socket behind, and stopping ends accepting at once while
// the request in flight still gets its whole answer; a port freed by a
// listener can be taken again straight away.
#include "net/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "net/ipv6_loopback.h"
#include "net/loopback_host.h"

namespace velto::net {
namespace {

// A plain socket listening on `host`:`port` (0: any port), without
// SO_REUSEADDR; -1 when it cannot be bound.
int ListenPlain(const char* host, int port, int* boundPort = nullptr) {
  // A colon marks an IPv6 literal. Without SO_REUSEADDR the bind fails while another socket holds
  // the port, which the failed-start test uses to see whether the listener let a port go.
  bool v6 = std::string(host).find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, host, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  // Reads the port back when port 0 was asked for, so a caller can bind the other stack to the
  // same number.
  if (boundPort) {
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    *boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  return fd;
}

// A listener whose every GET answers "hello" and counts itself.
struct Hello {
  // Counts only requests that reached the handler, so a refused foreign host leaves it unchanged.
  std::atomic<int> calls{0};
  std::unique_ptr<LoopbackListener> listener;

  explicit Hello(LoopbackListener::Options options) {
    options.Setup = [this](httplib::Server& server, int) {
      server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
        ++calls;
        res.set_content("hello", "text/plain");
      });
    };
    auto started = LoopbackListener::Start(std::move(options));
    // On failure `listener` stays null; each test checks it with ASSERT_TRUE before use.
    EXPECT_TRUE(started) << started.error().message();
    if (started) listener = std::move(*started);
  }
};

TEST(LoopbackListenerTest, BothStacksAnswerOnOnePort) {
  // Default options listen on both stacks at one port; `.Ipv6 = false` below leaves [::1]
  // unanswered.
  Hello both({});
  ASSERT_TRUE(both.listener);
  int port = both.listener->port();
  ASSERT_GT(port, 0);
  auto v4 = httplib::Client("127.0.0.1", port).Get("/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->body, "hello");
  // The skip also skips the IPv4-only check below it.
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  auto v6 = httplib::Client("::1", port).Get("/");
  ASSERT_TRUE(v6) << "no answer on [::1]";
  EXPECT_EQ(v6->body, "hello");

  Hello v4Only({.Ipv6 = false});
  ASSERT_TRUE(v4Only.listener);
  EXPECT_TRUE(httplib::Client("127.0.0.1", v4Only.listener->port()).Get("/"));
  EXPECT_FALSE(httplib::Client("::1", v4Only.listener->port()).Get("/"));
}

TEST(LoopbackListenerTest, HostNamesTheListenerByALoopbackNameAndItsPort) {
  // `HostAllowed` is checked on bare requests, with no listener running.
  const int port = 8123;
  const std::string p = std::to_string(port);
  struct Case {
    std::vector<std::string> hosts;  // Host header values, in order
    bool allowed;
  } cases[] = {
      {{"127.0.0.1:" + p}, true},
      {{"localhost:" + p}, true},
      {{"LOCALHOST:" + p}, true},
      {{"[::1]:" + p}, true},
      {{"::1:" + p}, false},
      {{"127.0.0.1"}, false},
      {{"127.0.0.1:8124"}, false},
      {{"127.0.0.1:" + p + "0"}, false},
      {{"127.0.0.2:" + p}, false},
      {{"localhost.attacker.example:" + p}, false},
      {{"attacker.example:" + p}, false},
      {{" localhost:" + p}, false},
      {{}, false},
      {{"localhost:" + p, "localhost:" + p}, false},
      {{"localhost:" + p, "attacker.example:" + p}, false},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    std::string trace;
    for (const std::string& h : c.hosts) {
      req.headers.emplace("Host", h);
      trace += "[" + h + "]";
    }
    EXPECT_EQ(HostAllowed(req, port), c.allowed) << trace;
  }
  // Browsers leave out port 80.
  httplib::Request bare;
  bare.headers.emplace("Host", "localhost");
  // Only for port 80 may the port be left out, since browsers omit it there.
  EXPECT_TRUE(HostAllowed(bare, 80));
  EXPECT_TRUE(IsOwnLoopbackAuthority("127.0.0.1:80", 80));
}

TEST(LoopbackListenerTest, AForeignHostReachesNoHandler) {
  std::atomic<int> refused{0};
  // Setting `ForeignHost` turns the check on. The refused request gets this answer and never
  // reaches the counting handler.
  Hello checked({.ForeignHost = [&](const httplib::Request&, httplib::Response& res) {
    ++refused;
    res.status = 403;
    res.set_content("no", "text/plain");
  }});
  ASSERT_TRUE(checked.listener);
  const int port = checked.listener->port();
  httplib::Client client("127.0.0.1", port);
  auto own = client.Get("/", {{"Host", "localhost:" + std::to_string(port)}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  auto foreign = client.Get("/", {{"Host", "attacker.example:" + std::to_string(port)}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, "no");
  EXPECT_EQ(checked.calls, 1);
  EXPECT_EQ(refused, 1);

  // Without a refusal answer there is no check.
  Hello open({});
  ASSERT_TRUE(open.listener);
  auto any = httplib::Client("127.0.0.1", open.listener->port())
                 .Get("/", {{"Host", "attacker.example"}});
  ASSERT_TRUE(any);
  EXPECT_EQ(any->status, 200);
}

TEST(LoopbackListenerTest, AFailedStartLeavesNoSocketBehind) {
  // 127.0.0.1 is free, [::1] of the same port is not: the listener binds
  // the first, fails on the second, and must let the first go.
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  int port = 0;
  int v6 = ListenPlain("::1", 0, &port);
  ASSERT_GE(v6, 0);
  int v4 = ListenPlain("127.0.0.1", port);
  if (v4 < 0) {
    ::close(v6);
    GTEST_SKIP() << "127.0.0.1:" << port << " is taken by another program";
  }
  ::close(v4);

  // The error names the address that failed, as "listen tcp [::1]:<port>: " plus a reason.
  auto started = LoopbackListener::Start({.Port = port});
  ASSERT_FALSE(started);
  const std::string& message = started.error().message();
  EXPECT_TRUE(message.starts_with("listen tcp [::1]:" + std::to_string(port) + ": ")) << message;
  v4 = ListenPlain("127.0.0.1", port);
  EXPECT_GE(v4, 0) << "the listener kept 127.0.0.1:" << port;
  if (v4 >= 0) ::close(v4);
  ::close(v6);
}

TEST(LoopbackListenerTest, StoppingWaitsForTheRequestInFlightAndFreesThePort) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  auto started = LoopbackListener::Start({.Setup = [&](httplib::Server& server, int) {
    // Signals `entered`, then holds the request open until `release` is set, so `Stop` runs while
    // a request is in flight.
    server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      res.set_content("late", "text/plain");
    });
  }});
  ASSERT_TRUE(started) << started.error().message();
  std::unique_ptr<LoopbackListener> listener = std::move(*started);
  const int port = listener->port();

  // Runs on its own thread, because the request blocks until `release` is set.
  auto slow = std::async(std::launch::async, [port] {
    return httplib::Client("127.0.0.1", port).Get("/slow");
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  // `Stop` gives up after 50 ms and returns false while the handler is still blocked. New
  // connections are already refused.
  EXPECT_FALSE(listener->Stop(std::chrono::milliseconds(50))) << "stopped under a running request";
  EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/")) << "still accepting after Stop";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The listener is destroyed only after the handler is released, and the answer "late" still
  // reaches the client.
  listener.reset();
  auto answer = slow.get();
  ASSERT_TRUE(answer) << "the request in flight was cut off";
  EXPECT_EQ(answer->body, "late");

  // The same port at once, as browser mode restarted on its fixed port.
  Hello again({.Port = port});
  ASSERT_TRUE(again.listener);
  EXPECT_EQ(again.listener->port(), port);
  auto hello = httplib::Client("127.0.0.1", port).Get("/");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->body, "hello");
}

}  // namespace
}  // namespace velto::net
