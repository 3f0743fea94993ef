// RenderHTML against loopback servers of the test: placeholders filled with
// the default text forms, error pages taken as templates, the three
// failures (no answer, a body cut short, a write that fails) and the time
// limit on a server that never answers.
#include "net/render_html.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "loopback_port.h"
#include "scratch_dir.h"

namespace velto::net {
namespace {

using testutil::ReadText;
using testutil::ScratchDir;
using testutil::WriteText;

// Tests RenderHTML, which fetches a template over HTTP, replaces each "{key}" named in the values
// with that value's text form, and writes the result to the output path when one is given.
// TemplateServer serves fixed routes through httplib on its own thread. RawServer sends raw bytes
// from a bare socket, which reaches the no-answer, cut-body and time-limit paths. Each test builds
// its own server and scratch folder, so no test shares state with another. The template mixes keys
// to be filled with text that must stay as it is: a different case, unknown names, an empty brace
// pair and an unclosed brace.
const std::string kTemplate =
    "<p>{centerLng},{centerLat} z{minLevel}-{maxLevel} again {minLevel}</p>"
    "<p>{corrdType}/{OriginalCoordinateSystem} {MinLevel} {z}/{x}_{y} {} {centerLng</p>";

// Serves the template and a few error cases on 127.0.0.1.
class TemplateServer {
 public:
  // The port is bound before the serving thread starts, so Url works at once. The loop waits at
  // most 500 × 10 ms = 5 s for is_running, so a test does not send its request before the server
  // loop runs.
  TemplateServer() {
    server_.Get("/slice/demo/demo.tpl", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kTemplate, "text/plain; charset=utf-8");
    });
    // The test expects the same filled page here as from the template path, so the redirect must
    // be followed.
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/slice/demo/demo.tpl");
    });
    // The page is not found, but its body must still be used as the template: {minLevel} becomes
    // 12.
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<h1>404 {minLevel} not found</h1>", "text/html");
    });
    // A status of 500 with no body must give an empty page and a written file of zero bytes.
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // stop ends listen_after_bind, so join can return.
  ~TemplateServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A socket on 127.0.0.1 that accepts one connection, sends `reply` (maybe
// nothing) and then holds the connection open, or closes it, without ever
// reading the request.
class RawServer {
 public:
  // sa is zeroed, so it asks for port 0 and the kernel picks a free port; getsockname reads that
  // port back into sa.
  RawServer(std::string reply, bool closeAfterReply) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // The reply is sent at once, whatever the client asked, because the request is never read.
    thread_ = std::thread([this, reply = std::move(reply), closeAfterReply] {
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      if (!reply.empty()) (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (closeAfterReply) {
        ::close(conn);
        return;
      }
      // Keeping the socket open without replying leaves the client waiting until its time limit
      // ends.
      conn_ = conn;  // held until the destructor
    });
  }
  // join must come before closing conn_, because the thread writes conn_.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes a pending accept
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/demo.tpl"; }

 private:
  int fd_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::thread thread_;
};


// 0.00005 is small enough that its default text is "5e-05", in exponent form, so the fill of
// centerLng covers that case.
PreviewValues CgcsValues() {
  return {
      {"centerLng", 0.00005},
      {"centerLat", 116.3974},
      {"minLevel", int64_t{12}},
      {"maxLevel", int64_t{18}},
      {"corrdType", std::string("gps84")},
      {"OriginalCoordinateSystem", std::string("cgcs2000")},
  };
}

// The text these values give with kTemplate. {minLevel} is filled at both of its places, while
// {MinLevel}, {z}, {} and the unclosed {centerLng stay as they are.
const std::string kFilled =
    "<p>5e-05,116.3974 z12-18 again 12</p>"
    "<p>gps84/cgcs2000 {MinLevel} {z}/{x}_{y} {} {centerLng</p>";

TEST(PreviewValueTextTest, DefaultTextForms) {
  struct Case {
    PreviewValue value;
    const char* text;
  };
  const Case cases[] = {
      {0.00005, "5e-05"},         {116.3974, "116.3974"},       {120.0, "120"},
      {-25.07682, "-25.07682"},   {0.0, "0"},                   {1234567.0, "1.234567e+06"},
      {int64_t{12}, "12"},        {int64_t{-3}, "-3"},          {std::string("gcj02"), "gcj02"},
      {std::string(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PreviewValueText(c.value), c.text);
}

TEST(RenderHtmlTest, FillsPlaceholdersAndWritesThePage) {
  TemplateServer server;
  ScratchDir dir;
  const std::string out = dir / "demo.html";
  WriteText(out, std::string(5000, 'x'));  // a longer old page is truncated
  for (const char* path : {"/slice/demo/demo.tpl", "/moved"}) {
    RenderedHTML page = RenderHTML(CgcsValues(), server.Url(path), out);
    ASSERT_TRUE(page.status) << path << ": " << page.status.error().message();
    EXPECT_EQ(page.text, kFilled) << path;
    EXPECT_EQ(ReadText(out), kFilled) << path;
  }
  // The output must be a regular file after both runs.
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Only the keys given are filled; each key everywhere it occurs.
  PreviewValues gcj = {{"corrdType", std::string("gcj02")},
                       {"OriginalCoordinateSystem", std::string("gcj02")}};
  // The empty output path means no file is written here.
  RenderedHTML partial = RenderHTML(gcj, server.Url("/slice/demo/demo.tpl"), "");
  ASSERT_TRUE(partial.status);
  EXPECT_NE(partial.text.find("<p>gcj02/gcj02 "), std::string::npos);
  EXPECT_NE(partial.text.find("z{minLevel}-{maxLevel} again {minLevel}"), std::string::npos);
}

TEST(RenderHtmlTest, EmptyOutputPathWritesNothing) {
  TemplateServer server;
  ScratchDir dir;
  RenderedHTML page = RenderHTML(CgcsValues(), server.Url("/slice/demo/demo.tpl"), "");
  ASSERT_TRUE(page.status);
  EXPECT_EQ(page.text, kFilled);
  // Nothing was created in the scratch folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RenderHtmlTest, AnErrorPageIsTheTemplateWhateverTheStatus) {
  TemplateServer server;
  ScratchDir dir;
  const std::string out = dir / "demo.html";
  RenderedHTML missing = RenderHTML(CgcsValues(), server.Url("/missing"), out);
  ASSERT_TRUE(missing.status) << missing.status.error().message();
  EXPECT_EQ(missing.text, "<h1>404 12 not found</h1>");
  EXPECT_EQ(ReadText(out), "<h1>404 12 not found</h1>");

  // Writes over the same file, which must be left with zero bytes.
  RenderedHTML empty = RenderHTML(CgcsValues(), server.Url("/empty"), out);
  ASSERT_TRUE(empty.status);
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

TEST(RenderHtmlTest, NoAnswerIsARequestFailureAndLeavesTheFileAlone) {
  ScratchDir dir;
  const std::string out = dir / "demo.html";
  WriteText(out, "old page");

  // Nothing listens on this port, so the connection is refused. The file URL and the text that is
  // not a URL also fail before any answer arrives.
  const int port = testutil::UnusedLoopbackPort();
  const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/slice/demo/demo.tpl";
  for (const std::string& url : {refused, std::string("file:///etc/hostname"),
                                 std::string("not a url")}) {
    RenderedHTML page = RenderHTML(CgcsValues(), url, out);
    ASSERT_FALSE(page.status) << url;
    EXPECT_TRUE(page.status.error().message().starts_with("请求模板失败: "))
        << page.status.error().message();
    EXPECT_EQ(page.text, "");
  }
  // None of the three failures touched the existing file.
  EXPECT_EQ(ReadText(out), "old page");
}

TEST(RenderHtmlTest, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  RawServer silent("", false);
  auto start = std::chrono::steady_clock::now();
  // The silent server never replies, so only the one-second limit ends the call.
  RenderedHTML page = RenderHTML(CgcsValues(), silent.Url(), "", std::chrono::seconds(1));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(page.status);
  EXPECT_TRUE(page.status.error().message().starts_with("请求模板失败: "))
      << page.status.error().message();
  // The limit given is the one applied, not the 30-second default.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(RenderHtmlTest, BodyCutShortIsAReadFailure) {
  ScratchDir dir;
  const std::string out = dir / "demo.html";
  // The header promises 1000 bytes, but only 16 body bytes arrive before the close, so the body
  // read fails.
  RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>{minLevel}", true);
  RenderedHTML page = RenderHTML(CgcsValues(), cut.Url(), out);
  ASSERT_FALSE(page.status);
  EXPECT_TRUE(page.status.error().message().starts_with("读取模板失败: "))
      << page.status.error().message();
  EXPECT_EQ(page.text, "");
  // A failed read leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(RenderHtmlTest, WriteFailureReturnsTheTextAndTheError) {
  TemplateServer server;
  ScratchDir dir;
  // The parent folder does not exist, so opening the file fails with ENOENT.
  const std::string out = dir / "no-such-folder/demo.html";
  RenderedHTML page = RenderHTML(CgcsValues(), server.Url("/slice/demo/demo.tpl"), out);
  ASSERT_FALSE(page.status);
  EXPECT_EQ(page.status.error().message(),
            "写入文件失败: open " + out + ": No such file or directory");
  // The filled text is still returned alongside the write error.
  EXPECT_EQ(page.text, kFilled);
}

}  // namespace
}  // namespace velto::net
