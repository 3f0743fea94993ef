// Browser mode over real loopback HTTP: who may call an operation (token,
// Host, Origin), the answers of the API and of the static files, calls that
// overlap, and the `serve` command as a process from its address line to
// its end.
#include "shell/browser_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "scratch_dir.h"
#include "working_root.h"
#include "task/task_store.h"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;
using velto::testutil::ScratchDir;

// Each test gets its own working root, an App, and a server started on a port chosen by the
// system. The server's quit callback only counts calls in quits_, so Quit can be tested without
// ending the test process.
class BrowserServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status entered = scratch_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
    // Port 0 asks the system for a free port; port() reports the port actually bound.
    auto started = BrowserServer::Start(app_, {0, [this] { ++quits_; }});
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  // Destroys the server before the members it was started with go away.
  void TearDown() override { server_.reset(); }

  int port() const { return server_->port(); }
  std::string OwnHost() const { return "127.0.0.1:" + std::to_string(port()); }

  // Posts body to /api/<op> from a new client. The Bearer token is added unless withToken is
  // false, and the caller's headers are sent too, so a case can set its own Host, Origin or
  // Authorization.
  httplib::Result Post(const std::string& op, const std::string& body,
                       httplib::Headers headers = {}, bool withToken = true) {
    httplib::Client client("127.0.0.1", port());
    if (withToken) headers.emplace("Authorization", "Bearer " + server_->token());
    return client.Post("/api/" + op, headers, body, "application/json");
  }

  testutil::WorkingRoot scratch_;
  app::App app_;
  std::atomic<int> quits_{0};
  std::unique_ptr<BrowserServer> server_;
};

// The token is 64 lowercase hex characters. The address is the page's URL with the token as a
// query parameter, and NewToken gives a different value on each call.
TEST_F(BrowserServerTest, AddressCarriesAFreshLongToken) {
  EXPECT_GT(port(), 0);
  EXPECT_EQ(server_->token().size(), 64u);
  EXPECT_EQ(server_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(server_->Address(), "http://" + OwnHost() + "/?token=" + server_->token());
  auto other = NewToken();
  ASSERT_TRUE(other);
  EXPECT_NE(*other, server_->token());
}

TEST_F(BrowserServerTest, CallsAnswerJsonOrErrorText) {
  auto list = Post("GetTaskList", "[]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  // With no tasks the list is answered as JSON null, not as an empty array.
  EXPECT_EQ(list->body, "null");
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Post("GetTaskList", "")->status, 200);  // no body: no arguments

  auto created = Post("CreateTask", R"([{"Name":"城区影像","OriginalLevel":18}])");
  EXPECT_EQ(created->status, 200);
  // In a fresh working root the first task created gets id 1, which the next call reads back.
  EXPECT_EQ(created->body, "1");
  auto info = Post("GetTaskInfo", "[1]");
  EXPECT_EQ(info->status, 200);
  EXPECT_EQ(app::Json::parse(info->body)["Name"], "城区影像");

  // An operation's error: 422 with the very text App gives.
  auto missing = Post("GetTaskInfo", "[99]");
  EXPECT_EQ(missing->status, 422);
  EXPECT_EQ(missing->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  // Compares the body with App::Call's own error for the same call, so the HTTP layer must pass
  // the text through unchanged.
  EXPECT_EQ(missing->body, app_.Call("GetTaskInfo", app::Json::parse("[99]")).Error);
  EXPECT_FALSE(missing->body.empty());

  // WindowMinimise answers null in this mode. Both Quit requests answer 200, yet quits_ shows the
  // callback ran only once.
  for (const char* op : {"WindowMinimise", "Quit", "Quit"}) {
    auto r = Post(op, "[]");
    EXPECT_EQ(r->status, 200) << op;
    EXPECT_EQ(r->body, "null") << op;
  }
  EXPECT_EQ(quits_, 1);
}

// A wrong argument type, truncated JSON, non-JSON text or an object instead of an array give 422
// with the parse-error prefix. An unknown or empty operation name gives 404, and so does a path
// outside /api/, even with a valid token.
TEST_F(BrowserServerTest, ArgumentErrorsAndUnknownOperations) {
  struct Case {
    std::string op, body;
    int status;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"GetTaskInfo", R"(["one"])", 422, "error parsing arguments: "},
      {"GetTaskInfo", "[1", 422, "error parsing arguments: "},
      {"GetTaskInfo", "not json", 422, "error parsing arguments: "},
      {"GetTaskInfo", R"({"id":1})", 422, "error parsing arguments: arguments must be a JSON array"},
      {"DeleteTaskNow", "[1]", 404, "unknown operation: DeleteTaskNow"},
      {"", "[]", 404, "unknown operation: "},
  };
  for (const Case& c : cases) {
    auto r = Post(c.op, c.body);
    ASSERT_TRUE(r) << c.op << " " << c.body;
    EXPECT_EQ(r->status, c.status) << c.op << " " << c.body;
    EXPECT_TRUE(r->body.starts_with(c.prefix)) << c.op << " " << c.body << ": " << r->body;
  }
  httplib::Client client("127.0.0.1", port());
  auto outside = client.Post("/other", {{"Authorization", "Bearer " + server_->token()}}, "[]",
                             "application/json");
  EXPECT_EQ(outside->status, 404);
}

TEST_F(BrowserServerTest, RefusesWithoutTokenOrFromAnotherHostOrOrigin) {
  const std::string portText = std::to_string(port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    bool withToken;
  };
  // The token must be sent whole under the Bearer scheme. Host must carry the server's own port,
  // and an Origin, when present, must be http on that same host and port; the literal "null"
  // origin is refused.
  const std::vector<Case> refused = {
      {"no token", {}, false},
      {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, false},
      {"token prefix", {{"Authorization", "Bearer " + server_->token().substr(0, 32)}}, false},
      {"token as basic", {{"Authorization", "Basic " + server_->token()}}, false},
      {"rebinding host", {{"Host", "attacker.example:" + portText}}, true},
      {"other port", {{"Host", "127.0.0.1:" + std::to_string(port() + 1)}}, true},
      {"host without port", {{"Host", "127.0.0.1"}}, true},
      {"foreign origin", {{"Origin", "http://attacker.example"}}, true},
      {"https origin", {{"Origin", "https://127.0.0.1:" + portText}}, true},
      {"null origin", {{"Origin", "null"}}, true},
  };
  for (const Case& c : refused) {
    auto r = Post("CreateTask", R"([{"Name":"x","OriginalLevel":18}])", c.headers, c.withToken);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
  }
  // Every refused call was CreateTask, so an empty tasks folder shows that none of them ran.
  EXPECT_TRUE(fs::is_empty(scratch_ / "tasks")) << "a refused call ran";
  // A Quit sent with a foreign Origin is refused, so the quit callback must not have run.
  Post("Quit", "[]", {{"Origin", "http://attacker.example"}});
  EXPECT_EQ(quits_, 0);

  // The scheme word is matched regardless of case, and localhost and [::1] on the server's own
  // port pass as Host and Origin.
  const std::vector<Case> allowed = {
      {"own origin", {{"Origin", "http://127.0.0.1:" + portText}}, true},
      {"localhost", {{"Host", "localhost:" + portText}, {"Origin", "http://localhost:" + portText}}, true},
      {"ipv6 host", {{"Host", "[::1]:" + portText}, {"Origin", "http://[::1]:" + portText}}, true},
      {"scheme case", {{"Authorization", "bearer " + server_->token()}}, false},
  };
  for (const Case& c : allowed) {
    auto r = Post("GetTaskList", "[]", c.headers, c.withToken);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 200) << c.what;
  }
}

// The page and its assets are served without a token, but a foreign Host is still refused with
// 403. Every page response carries no-store and nosniff, and a path containing .. gives 404.
TEST_F(BrowserServerTest, ServesThePageWithoutTokenButChecksHost) {
  httplib::Client client("127.0.0.1", port());
  for (const char* path : {"/", "/?token=abc", "/index.html"}) {
    auto page = client.Get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(page->body.find("<"), std::string::npos);
  }
  auto script = client.Get("/assets/index.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(client.Get("/assets/missing.js")->status, 404);
  EXPECT_EQ(client.Get("/../index.html")->status, 404);
  EXPECT_EQ(client.Get("/", {{"Host", "attacker.example:" + std::to_string(port())}})->status,
            403);
}

// The test is skipped rather than failed when nothing answers on ::1.
TEST_F(BrowserServerTest, ListensOnIpv6LoopbackToo) {
  httplib::Client client("::1", port());
  auto page = client.Get("/", {{"Host", "[::1]:" + std::to_string(port())}});
  if (!page) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(page->status, 200);
}

// Calls that wait on a slow answer (HttpGet to a server that holds its
// replies), more of them than a fixed pool of eight threads would serve, do
// not hold up other calls; stopping waits for them.
TEST_F(BrowserServerTest, CallsOverlap) {
  // Ten held calls are more than the eight threads named in the comment above, so a fixed pool of
  // eight would leave some of them, or the quick calls, waiting.
  constexpr int kSlowCalls = 10;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool release = false;
  httplib::Server slow;
  // The slow server gets kSlowCalls + 2 threads, so its own pool never limits how many calls can
  // be held at once.
  slow.new_task_queue = [] { return new httplib::ThreadPool(kSlowCalls + 2); };
  slow.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    res.set_content("late", "text/plain");
  });
  int slowPort = slow.bind_to_any_port("127.0.0.1");
  std::thread slowThread([&] { slow.listen_after_bind(); });

  std::vector<std::future<httplib::Result>> pending;
  for (int i = 0; i < kSlowCalls; ++i)
    pending.push_back(std::async(std::launch::async, [&] {
      return Post("HttpGet", "[\"http://127.0.0.1:" + std::to_string(slowPort) + "/slow\"]");
    }));
  {
    std::unique_lock lock(mu);
    // Waits until all ten requests are inside the slow server's handler. This proves ten calls are
    // running in the browser server at the same time.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == kSlowCalls; }))
        << arrived << " of " << kSlowCalls << " slow calls reached the slow server";
  }
  // Quick calls must still succeed while every slow call is held.
  for (int i = 0; i < 3; ++i) {
    auto quick = Post("GetTaskList", "[]");
    EXPECT_TRUE(quick && quick->status == 200) << "a quick call waited behind the slow ones";
  }
  // A short Stop returns false while calls are running. The held calls still get their answers
  // afterwards.
  EXPECT_FALSE(server_->Stop(std::chrono::milliseconds(100))) << "stopped under a running call";
  {
    // release is set under the mutex, so a handler waiting in cv.wait cannot miss it.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& call : pending) {
    auto answer = call.get();
    if (!answer) {
      ADD_FAILURE() << "a slow call got no answer";
      continue;
    }
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(app::Json::parse(answer->body)["data"], "late");
  }
  // Once every held call has been answered, Stop succeeds.
  EXPECT_TRUE(server_->Stop(std::chrono::seconds(10)));
  // The slow server is stopped last, after all of its handlers have returned.
  slow.stop();
  slowThread.join();
}

// `velto-slice serve` as a process, its working root in a scratch folder.
class ServeCommandTest : public ::testing::Test {
 protected:
  // Starts the program and reads standard output up to the address line.
  // With a test hold ("<step code>[@start|@<n>]") it is the test program
  // holding its cuts there.
  void Start(const std::string& hold = "") {
    // Without a hold, the regular binary runs; with a hold, the test binary runs and
    // VELTO_SLICE_TEST_HOLD_STEP is set to the hold.
    const std::string program = hold.empty() ? VELTO_SLICE_BINARY : VELTO_SLICE_TEST_BINARY;
    const std::string env = hold.empty() ? "" : "VELTO_SLICE_TEST_HOLD_STEP='" + hold + "'";
    // echo $$ prints the shell's pid, and exec then replaces the shell with timeout, so the first
    // line is the pid of the process that runs the program. timeout -k 5 60 limits a stuck run.
    // Standard error is discarded so only standard output is read.
    std::string cmd = "echo $$; VELTO_SLICE_HOME='" + home_.path() + "' " + env +
                      " exec timeout -k 5 60 '" + program + "' serve 2>/dev/null";
    out_ = ::popen(cmd.c_str(), "r");
    ASSERT_NE(out_, nullptr);
    std::string first = ReadLine();
    pid_ = std::stoi(first);
    // Skips any lines before the address. An empty line or the end of output stops the loop with
    // address_ empty, which the assertion below reports.
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
      if (line.starts_with("http://")) {
        address_ = line;
        break;
      }
    }
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_TRUE(address_.starts_with(prefix)) << address_;
    size_t slash = address_.find("/?token=");
    ASSERT_NE(slash, std::string::npos) << address_;
    port_ = std::stoi(address_.substr(prefix.size(), slash - prefix.size()));
    token_ = address_.substr(slash + 8);
  }
  // The rest of standard output and the exit code.
  int Finish(std::string* rest) {
    // Reads until the end of output or an empty line.
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) *rest += line + "\n";
    int status = ::pclose(out_);
    out_ = nullptr;
    // Gives the exit code only when the process exited normally; ending by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // If a test failed before Finish, the process is sent SIGTERM first, because pclose waits for it
  // to exit.
  void TearDown() override {
    if (out_ != nullptr) {
      if (pid_ > 0) ::kill(pid_, SIGTERM);
      ::pclose(out_);
    }
  }
  std::string ReadLine() {
    char buffer[4096];
    // A line longer than the buffer comes back in several pieces.
    if (::fgets(buffer, sizeof buffer, out_) == nullptr) return "";
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  ScratchDir home_;
  FILE* out_ = nullptr;
  int pid_ = 0;
  std::string address_, token_;
  int port_ = 0;
};

// The page loads, the API needs the token, and after Quit the process exits with 0 without
// printing a second address.
TEST_F(ServeCommandTest, ServesPageAndApiUntilQuit) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(token_.size(), 64u);
  httplib::Client client("127.0.0.1", port_);
  auto page = client.Get("/?token=" + token_);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");

  httplib::Headers auth = {{"Authorization", "Bearer " + token_}};
  auto list = client.Post("/api/GetTaskList", auth, "[]", "application/json");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->body, "null");
  EXPECT_EQ(client.Post("/api/GetTaskList", "[]", "application/json")->status, 403);

  auto quit = client.Post("/api/Quit", auth, "[]", "application/json");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->body, "null");
  std::string rest;
  EXPECT_EQ(Finish(&rest), 0);
  EXPECT_EQ(rest.find("http://"), std::string::npos) << "a second address line: " << rest;
}

// Quitting while a cut runs stops the cut first, so that it ends as a stop
// does: its record reads "已停止" and its cache is kept for a resume.
TEST_F(ServeCommandTest, QuittingStopsARunningCutFirst) {
  // A small mosaic, held in final cutting by the test hold.
  const std::string src = home_ / "src";
  // A 900 by 700 image in which only channel 3 of every pixel is set to 255, written as the source
  // folder's one PNG.
  std::filesystem::create_directories(src);
  auto image = imaging::Raster::Create(900, 700);
  ASSERT_TRUE(image);
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 900; ++x) image->view().At(x, y)[3] = 255;
  ASSERT_TRUE(imaging::EncodePngFile(src + "/1-1.png", image->view()));
  std::filesystem::create_directories(home_ / "out");
  // Starts the test binary held at "cutting", so the cut stays in that step until the program is
  // told to quit.
  ASSERT_NO_FATAL_FAILURE(Start("cutting"));
  httplib::Client client("127.0.0.1", port_);
  httplib::Headers auth = {{"Authorization", "Bearer " + token_}};
  ASSERT_EQ(client.Post("/api/CreateTask", auth, R"([{"Name":"m","OriginalLevel":17}])",
                        "application/json")->body, "1");
  // Points the task's source and output into the scratch home, so the cut reads the PNG written
  // above.
  const std::string record = R"([{"Id":1,"Name":"m","StartLng":117.1,"StartLat":25.1,)"
                             R"("OriginalLevel":17,"SourcePath":")" + src +
                             R"(","OutputPath":")" + (home_ / "out") +
                             R"(","CoordinateSystem":"wgs84","Compress":false}])";
  ASSERT_EQ(client.Post("/api/UpdateTask", auth, record, "application/json")->status, 200);
  // StartCutTiles does not answer until the cut ends, so it runs on its own thread with a
  // 60-second read timeout, and its answer is ignored.
  std::thread cut([&] {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60);
    (void)c.Post("/api/StartCutTiles", auth, "[1]", "application/json");
  });
  bool held = false;
  // Checks progress.json every 50 ms, up to 600 times (30 seconds), for the held step.
  for (int i = 0; i < 600 && !held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held = testutil::ReadText(home_ / "tasks/1/progress.json").find("\"step\": \"切片中\"") !=
           std::string::npos;
  }
  ASSERT_TRUE(held);
  // While the cut is held, the running cut task is task 1.
  EXPECT_EQ(client.Post("/api/GetRunningCutTask", auth, "[]", "application/json")->body, "1");
  ASSERT_EQ(client.Post("/api/Quit", auth, "[]", "application/json")->status, 200);
  std::string rest;
  EXPECT_EQ(Finish(&rest), 0);
  // The cut thread is joined only after the process has ended, since that ends its pending
  // request.
  cut.join();
  // The stopped step in progress.json and the journal kept in the cache show the cut ended as a
  // stop does.
  EXPECT_NE(testutil::ReadText(home_ / "tasks/1/progress.json").find("\"step\": \"已停止\""),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home_ / "cache/1/journal.json"));
}

// SIGTERM ends the process, which still exits with code 0.
TEST_F(ServeCommandTest, TerminationSignalEndsItCleanly) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  std::string rest;
  EXPECT_EQ(Finish(&rest), 0);
}

}  // namespace
}  // namespace velto::shell
