// The preview server over loopback: the checks before serving, the page,
// tiles and folders it serves with their content types, the error answers,
// switching to another task's folder, and a table of paths that try to
// reach outside the served folder. Requests are written by hand on a raw
// socket so that the request line reaches the server byte for byte.
#include "task/preview_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "app/app.h"
#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "image_fixtures.h"
#include "models/task_config.h"
#include "net/http_get.h"
#include "net/ipv6_loopback.h"
#include "scratch_dir.h"
#include "working_root.h"
#include "task/task_store.h"
#include "util/paths.h"

namespace velto::task {
namespace {

namespace fs = std::filesystem;
using models::TaskConfig;
using velto::testutil::ScratchDir;
using velto::testutil::WriteText;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool Has(const std::string& name) const { return headers.contains(name); }
};

// Sends one request with `target` as written and reads the whole answer.
// The request names the server as "localhost:<port>" unless `hostLines`
// gives the Host header lines to send instead (none when empty).
std::optional<Reply> Fetch(int port, const std::string& target, bool ipv6 = false,
                           const std::string& method = "GET", const std::string& headers = "",
                           const std::optional<std::string>& hostLines = std::nullopt) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int connected = -1;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (connected != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request =
      method + " " + target + " HTTP/1.1\r\n" +
      hostLines.value_or("Host: localhost:" + std::to_string(port) + "\r\n") +
      "Connection: close\r\n" + headers + "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[16384];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<size_t>(n));
  ::close(fd);

  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  Reply reply;
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  if (line.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
  reply.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    size_t value = line.find_first_not_of(' ', colon + 1);
    reply.headers[name] = value == std::string::npos ? "" : line.substr(value);
  }
  reply.body = raw.substr(headEnd + 4);
  return reply;
}

int PortOf(const std::string& address) {
  std::smatch m;
  static const std::regex form(R"(^http://localhost:(\d+)/demo\.html$)");
  if (!std::regex_match(address, m, form)) return 0;
  return std::stoi(m[1]);
}

// The local addresses of the sockets listening on `port`, as /proc shows
// them (hex, in the kernel's byte order).
std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.find(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

// A tile-like file: a PNG header, then bytes enough to need several reads.
std::string TileBytes() {
  std::string bytes = velto::testing::PngHeader(256, 256);
  for (uint32_t i = 0; bytes.size() < 200000; ++i) bytes.push_back(static_cast<char>(i * 2654435761u >> 24));
  return bytes;
}

const char* kPlain = "text/plain; charset=utf-8";
const char* kHtml = "text/html; charset=utf-8";

class PreviewServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status entered = scratch_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
    // The server outlives a test; what it served belongs to another one.
    ForgetPreviewTask();
  }
  void TearDown() override { ForgetPreviewTask(); }

  int64_t MakeTask(const std::string& output) {
    TaskConfig c;
    c.Name = "预览";
    c.OutputPath = output;
    auto id = Create(c);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // An output folder holding a finished cut: demo.html and one tile.
  std::string MakeOutput(const std::string& name, const std::string& page) {
    std::string out = scratch_ / name;
    WriteText(out + "/demo.html", page);
    WriteText(out + "/tiles/12/3_4.png", TileBytes());
    return out;
  }

  int Start(int64_t id) {
    auto address = StartPreviewServer(id);
    EXPECT_TRUE(address) << address.error().message();
    int port = address ? PortOf(*address) : 0;
    EXPECT_GT(port, 0) << address.value_or("");
    return port;
  }

  testutil::WorkingRoot scratch_;
};

void ExpectError(const std::optional<Reply>& r, int status, const std::string& message,
                 const std::string& what) {
  ASSERT_TRUE(r) << what;
  EXPECT_EQ(r->status, status) << what;
  EXPECT_EQ(r->body, message + "\n") << what;
  EXPECT_EQ(r->Header("content-type"), kPlain) << what;
  EXPECT_EQ(r->Header("x-content-type-options"), "nosniff") << what;
}

TEST_F(PreviewServerTest, RefusesTasksWithoutAFinishedCut) {
  std::string tilesOnly = scratch_ / "tiles-only";
  WriteText(tilesOnly + "/tiles/12/3_4.png", TileBytes());
  int64_t noOutput = MakeTask("");
  int64_t missing = MakeTask(scratch_ / "gone");
  int64_t noPage = MakeTask(tilesOnly);

  auto unknown = StartPreviewServer(99);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "获取任务失败: 任务配置文件不存在");
  ASSERT_NE(unknown.error().cause(), nullptr);
  EXPECT_EQ(unknown.error().cause()->message(), "任务配置文件不存在");

  struct Case {
    int64_t id;
    std::string message;
  } cases[] = {
      {noOutput, "请先完成切图后再预览"},
      {missing, "切图目录不存在: " + (scratch_ / "gone")},
      {noPage, "请先完成切图后再预览"},
  };
  for (const Case& c : cases) {
    auto r = StartPreviewServer(c.id);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(PreviewServerTest, ServesThePageTilesAndFolders) {
  const std::string page = "<!DOCTYPE html>\n<html><body>地图</body></html>\n";
  std::string out = MakeOutput("out", page);
  WriteText(out + "/empty.txt", "");
  WriteText(out + "/sub/index.html", "<p>index</p>");
  WriteText(out + "/both/index.html", "<p>index</p>");
  WriteText(out + "/both/demo.html", "<p>demo</p>");
  int64_t id = MakeTask(out);

  // Through the bound operation, as the front end calls it.
  app::App app;
  app::CallOutcome call = app.Call("StartPreviewServer", app::Json::array({id}));
  ASSERT_TRUE(call.Ok) << call.Error;
  ASSERT_TRUE(call.Result.is_string());
  std::string address = call.Result.get<std::string>();
  int port = PortOf(address);
  ASSERT_GT(port, 0) << address;
  EXPECT_EQ(StartPreviewServer(id).value_or(""), address);

  // The address as given, by name: localhost reaches the server however it
  // resolves.
  models::ApiResponse got = net::Get(address, {});
  EXPECT_EQ(got.Code, 200) << got.Message;
  EXPECT_EQ(got.Data, page);

  auto demo = Fetch(port, "/demo.html");
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->status, 200);
  EXPECT_EQ(demo->Header("content-type"), kHtml);
  EXPECT_EQ(demo->body, page);

  auto tile = Fetch(port, "/tiles/12/3_4.png");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->status, 200);
  EXPECT_EQ(tile->Header("content-type"), "image/png");
  EXPECT_TRUE(tile->body == TileBytes()) << "tile of " << tile->body.size() << " bytes";
  EXPECT_FALSE(tile->Has("last-modified"));
  EXPECT_FALSE(tile->Has("cache-control"));
  // One byte range is served (a page reads a PMTiles archive so), clipped
  // to the file; several ranges get the whole file.
  {
    const std::string whole = TileBytes();
    const size_t n = whole.size();
    struct Range {
      std::string header;
      int status;
      size_t from, length;  // of the file, for a 206
    } ranges[] = {
        {"bytes=0-99", 206, 0, 100},
        {"bytes=10-", 206, 10, n - 10},
        {"bytes=-16", 206, n - 16, 16},
        {"bytes=5-999999", 206, 5, n - 5},
        {"bytes=" + std::to_string(n) + "-", 416, 0, 0},
        {"bytes=0-1,4-5", 200, 0, n},
    };
    for (const Range& r : ranges) {
      SCOPED_TRACE(r.header);
      auto got = Fetch(port, "/tiles/12/3_4.png", false, "GET", "Range: " + r.header + "\r\n");
      ASSERT_TRUE(got);
      EXPECT_EQ(got->status, r.status);
      EXPECT_EQ(got->Header("accept-ranges"), "bytes");
      if (r.status == 416) {
        EXPECT_EQ(got->Header("content-range"), "bytes */" + std::to_string(n));
        continue;
      }
      EXPECT_TRUE(got->body == whole.substr(r.from, r.length)) << got->body.size() << " bytes";
      if (r.status == 206) {
        EXPECT_EQ(got->Header("content-range"), "bytes " + std::to_string(r.from) + "-" +
                                                    std::to_string(r.from + r.length - 1) + "/" +
                                                    std::to_string(n));
      }
    }
  }

  struct Case {
    std::string target;
    std::string body;
  } pages[] = {
      {"/", page},
      {"/tiles/../demo.html", page},
      {"/./tiles/12/..//../demo.html", page},
      {"/demo.html?x=1", page},
      {"/sub/", "<p>index</p>"},
      {"/sub", "<p>index</p>"},
      {"/both", "<p>demo</p>"},
  };
  for (const Case& c : pages) {
    auto r = Fetch(port, c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, 200) << c.target;
    EXPECT_EQ(r->body, c.body) << c.target;
  }

  // A folder with neither page, and an empty file: empty answers with no
  // type to sniff.
  for (const char* target : {"/tiles", "/tiles/12/", "/empty.txt"}) {
    auto r = Fetch(port, target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->body, "") << target;
    EXPECT_FALSE(r->Has("content-type")) << target;
  }

  ExpectError(Fetch(port, "/tiles/12/9_9.png"), 404, "文件不存在", "missing tile");
  ExpectError(Fetch(port, "/..hidden"), 403, "禁止访问", "first element starting with ..");

  auto head = Fetch(port, "/demo.html", false, "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");

  if (net::HasIpv6Loopback()) {
    auto v6 = Fetch(port, "/demo.html", true);
    ASSERT_TRUE(v6) << "no answer on [::1]";
    EXPECT_EQ(v6->body, page);
  }
  // Listening on loopback addresses only.
  std::vector<std::string> listening = ListeningAddresses(port);
  EXPECT_FALSE(listening.empty());
  for (const std::string& a : listening)
    EXPECT_TRUE(a == "0100007F" || a == "00000000000000000000000001000000") << a;

  // With nothing to serve, the server says so.
  ForgetPreviewTask();
  ExpectError(Fetch(port, "/demo.html"), 404, "服务未配置", "no task");
}

TEST_F(PreviewServerTest, FollowsTheTaskLastAskedFor) {
  std::string outA = MakeOutput("a", "<html>A</html>");
  std::string outB = MakeOutput("b", "<html>B</html>");
  std::string outC = MakeOutput("c", "<html>C</html>");
  int64_t a = MakeTask(outA);
  int64_t b = MakeTask(outB);

  int port = Start(a);
  EXPECT_EQ(Fetch(port, "/demo.html").value_or(Reply{}).body, "<html>A</html>");
  EXPECT_EQ(Start(b), port);
  EXPECT_EQ(Fetch(port, "/demo.html").value_or(Reply{}).body, "<html>B</html>");

  // Asking again for the served task keeps the folder recorded first, even
  // after the task's output folder changed.
  auto config = GetConfig(b);
  ASSERT_TRUE(config);
  config->OutputPath = outC;
  ASSERT_TRUE(SaveTaskConfig(TaskDir(b) + "/config.ini", *config));
  EXPECT_EQ(Start(b), port);
  EXPECT_EQ(Fetch(port, "/demo.html").value_or(Reply{}).body, "<html>B</html>");

  // A failed call changes nothing.
  fs::remove(outA + "/demo.html");
  EXPECT_FALSE(StartPreviewServer(a));
  EXPECT_EQ(Fetch(port, "/demo.html").value_or(Reply{}).body, "<html>B</html>");

  // The folder's current content is what is served.
  WriteText(outB + "/demo.html", "<html>B2</html>");
  EXPECT_EQ(Fetch(port, "/demo.html").value_or(Reply{}).body, "<html>B2</html>");
}

TEST_F(PreviewServerTest, NoPathReachesOutsideTheFolder) {
  const std::string secret = "TOP SECRET";
  WriteText(scratch_ / "secret.txt", secret);
  WriteText(scratch_ / "elsewhere/secret.txt", secret);
  std::string out = MakeOutput("out", "<html>page</html>");
  fs::create_symlink(scratch_ / "secret.txt", out + "/link.txt");
  fs::create_directory_symlink(scratch_ / "elsewhere", out + "/linkdir");
  fs::create_symlink(out + "/demo.html", out + "/inside.html");
  fs::create_directories(out + "/page-out");
  fs::create_symlink(scratch_ / "secret.txt", out + "/page-out/demo.html");
  int port = Start(MakeTask(out));
  std::string outside = scratch_ / "secret.txt";

  struct Case {
    std::string target;
    int status;  // 200: the page of the served folder
  } cases[] = {
      {"/../secret.txt", 404},
      {"/../../../../../../etc/passwd", 404},
      {"/%2e%2e/secret.txt", 404},
      {"/%2E%2E%2Fsecret.txt", 404},
      {"/..%2f..%2fsecret.txt", 404},
      {"/..", 200},
      {"/...", 403},
      {"/..%5csecret.txt", 403},
      {"/tiles/..\\..\\secret.txt", 403},
      {"/tiles%5c..%5c..%5csecret.txt", 403},
      {"/tiles\\..\\demo.html", 200},
      {"//secret.txt", 404},
      {"//etc/passwd", 404},
      {"/etc/passwd", 404},
      {outside, 404},
      {"http://localhost/../secret.txt", 404},
      {"/demo.html%00", 404},
      {"/demo.html%00/../secret.txt", 404},
      {"/link.txt", 403},
      {"/linkdir/secret.txt", 403},
      {"/linkdir", 403},
      {"/page-out/", 403},
      {"/inside.html", 200},
      {"/%zz", 400},
      {"/%2", 400},
  };
  for (const Case& c : cases) {
    auto r = Fetch(port, c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->body.find(secret), std::string::npos) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(r->body, "<html>page</html>") << c.target;
    } else if (c.status == 403) {
      ExpectError(r, 403, "禁止访问", c.target);
    } else if (c.status == 404) {
      ExpectError(r, 404, "文件不存在", c.target);
    }
  }
}

// A page of another site can make the browser call the server under the
// site's own name (DNS rebinding); only the Host header tells it apart.
TEST_F(PreviewServerTest, AnswersOnlyRequestsNamingItsOwnLoopbackAddress) {
  int port = Start(MakeTask(MakeOutput("out", "<html>page</html>")));
  const std::string p = std::to_string(port);
  const std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  struct Case {
    std::string hostLines;
    bool served;
  } cases[] = {
      {"Host: localhost:" + p + "\r\n", true},
      {"Host: 127.0.0.1:" + p + "\r\n", true},
      {"Host: [::1]:" + p + "\r\n", true},
      {"Host: LocalHost:" + p + "\r\n", true},
      {"Host: evil.example:" + p + "\r\n", false},
      {"Host: localhost:" + other + "\r\n", false},
      {"Host: localhost\r\n", false},
      {"Host: 127.0.0.2:" + p + "\r\n", false},
      {"Host: localhost.evil.example:" + p + "\r\n", false},
      {"Host: localhost:" + p + "\r\nHost: evil.example:" + p + "\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostLines.empty() ? "no Host" : c.hostLines);
    for (const char* target : {"/demo.html", "/tiles/12/3_4.png"}) {
      auto r = Fetch(port, target, false, "GET", "", c.hostLines);
      if (c.served) {
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 200) << target;
      } else {
        ExpectError(r, 403, "禁止访问", target);
      }
    }
  }
}

TEST(GetFreePortTest, GivesAPortThatCanBeBound) {
  auto port = GetFreePort();
  ASSERT_TRUE(port) << port.error().message();
  ASSERT_GT(*port, 0);
  ASSERT_LT(*port, 65536);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace
}  // namespace velto::task

namespace velto::task {
namespace {

// A map cut into an archive: its tiles are answered out of the archive at
// the addresses a folder would have, 404 where it holds none, and a new
// archive renamed over the old one is read afresh; a map cut again as a
// folder is served from its folder.
TEST_F(PreviewServerTest, ServesTilesOutOfTheMapsArchive) {
  const std::string out = scratch_ / "archive-out";
  WriteText(out + "/demo.html", "<p>page</p>");
  // A stale folder of tiles beside the archive is not what the map holds.
  WriteText(out + "/tiles/12/3_4.png", "stale");
  const std::string tile = TileBytes();
  const std::string other = velto::testing::PngHeader(256, 256) + "other";
  auto writeArchive = [&](const std::string& format, const std::string& bytes) {
    const std::string path = out + "/预览." + format;
    const std::string part = path + ".part";
    std::vector<archive::TileRef> tiles = {{12, 3, 4}, {12, 3, 5}};
    archive::ReadTile read = [&](const archive::TileRef& t) -> Result<std::string> {
      return t.y == 4 ? bytes : other;
    };
    archive::TilesetInfo info{.Name = "预览", .MinZoom = 12, .MaxZoom = 12};
    Status written = format == models::kOutputPmtiles
                         ? archive::WritePmtiles(part, info, tiles, read)
                         : archive::WriteMbtiles(part, info, tiles, read);
    ASSERT_TRUE(written) << written.error().message();
    fs::rename(part, path);
  };

  for (const char* format : {models::kOutputPmtiles, models::kOutputMbtiles}) {
    SCOPED_TRACE(format);
    ForgetPreviewTask();
    TaskConfig c;
    c.Name = "预览";
    c.OutputPath = out;
    c.OutputFormat = format;
    auto id = Create(c);
    ASSERT_TRUE(id) << id.error().message();
    // No archive yet: no finished cut.
    auto refused = StartPreviewServer(*id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "请先完成切图后再预览");

    writeArchive(format, tile);
    const int port = Start(*id);
    auto got = Fetch(port, "/tiles/12/3_4.png");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->Header("content-type"), "image/png");
    EXPECT_EQ(got->body, tile);
    for (const char* missing : {"/tiles/12/9_9.png", "/tiles/12/3_4.webp", "/tiles/12/3_4",
                                "/tiles/12", "/tiles/x/3_4.png", "/tiles/12/3_4.png/x"})
      ExpectError(Fetch(port, missing), 404, "文件不存在", missing);
    auto page = Fetch(port, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<p>page</p>");

    // A new cut renames its archive over the old one.
    writeArchive(format, other);
    got = Fetch(port, "/tiles/12/3_4.png");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, other);

    // Cut again as a folder: the folder is served.
    c.Id = *id;
    c.OutputFormat = models::kOutputFolder;
    ASSERT_TRUE(SaveTaskConfig(util::paths::TaskConfigPath(*id), c));
    ASSERT_EQ(Start(*id), port);
    got = Fetch(port, "/tiles/12/3_4.png");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "stale");
    fs::remove(out + "/预览." + std::string(format));
  }
}

}  // namespace
}  // namespace velto::task
