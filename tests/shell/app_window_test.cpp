// Windows' program window, run on Linux with a stand-in browser (a shell
// script): what it is started with, the address it gets, and how the two
// end together — the window closing ends the program, Quit closes the
// window, and without a browser the default one is used and logged. The
// real thing is checked under Wine with a stand-in msedge.exe.
#include "shell/app_window.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "util/fs.h"
#include "util/sys_file.h"
#include "working_root.h"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status entered = root_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
  }

  // A browser that writes its arguments, one per line, to args.txt; on
  // SIGTERM writes "closed" to closed.txt and ends; otherwise ends once
  // end.txt exists.
  BrowserLookup StandIn() {
    const std::string script = root_ / "browser.sh";
    const std::string text = "#!/bin/sh\n"
                             "trap 'echo closed > \"" + (root_ / "closed.txt") + "\"; exit 0' TERM\n"
                             "printf '%s\\n' \"$@\" > \"" + (root_ / "args.tmp") + "\"\n"
                             "mv \"" + (root_ / "args.tmp") + "\" \"" + (root_ / "args.txt") + "\"\n"
                             "while [ ! -e \"" + (root_ / "end.txt") + "\" ]; do sleep 0.05; done\n";
    EXPECT_TRUE(util::WriteWholeFile(script, text));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return BrowserLookup{
        .Registered = [script](const std::string& exe) {
          return exe == "msedge.exe" ? std::vector<std::string>{script} : std::vector<std::string>{};
        },
        .ProgramFolders = {},
        .IsFile = [](const std::string& path) { return util::PathExists(path); },
    };
  }

  std::vector<std::string> WaitForArgs() {
    for (int i = 0; i < 400 && !util::PathExists(root_ / "args.txt"); ++i)
      std::this_thread::sleep_for(25ms);
    auto text = util::ReadFile(root_ / "args.txt");
    std::vector<std::string> lines;
    if (!text) return lines;
    size_t start = 0;
    for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text->substr(start, nl - start));
    return lines;
  }

  std::string AppLog() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "logs/main"))
      if (auto text = util::ReadFile(entry.path().string())) all += *text;
    return all;
  }

  // Calls `op` at the server of "http://<host:port>/?token=<token>", with
  // the token or without; the answer's status, -1 for none.
  static int Call(const std::string& address, const std::string& op, bool withToken) {
    const std::string hostPort = address.substr(7, address.find('/', 7) - 7);
    const std::string token = address.substr(address.find("token=") + 6);
    httplib::Client client("http://" + hostPort);
    httplib::Headers headers;
    if (withToken) headers.emplace("Authorization", "Bearer " + token);
    auto answer = client.Post("/api/" + op, headers, "[]", "application/json");
    return answer ? answer->status : -1;
  }

  // Answers of an operation called with and without the token.
  static std::pair<int, int> Statuses(const std::string& address) {
    return {Call(address, "GetTaskList", true), Call(address, "GetTaskList", false)};
  }

  static void Quit(const std::string& address) { Call(address, "Quit", true); }

  testutil::WorkingRoot root_;
  app::App app_;
};

TEST_F(AppWindowTest, TheWindowGetsTheTokenedAddressAndItsEndEndsTheProgram) {
  AppWindowOptions options{.Lookup = StandIn()};
  auto run = std::async(std::launch::async, [&] { return RunAppWindow(app_, options); });
  const auto args = WaitForArgs();
  ASSERT_GE(args.size(), 3u);
  ASSERT_TRUE(args[0].starts_with("--app=http://127.0.0.1:")) << args[0];
  const std::string address = args[0].substr(6);
  EXPECT_NE(address.find("/?token="), std::string::npos);
  EXPECT_EQ(args[1], "--user-data-dir=" + (root_ / "window-profile"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "window-profile"));
  EXPECT_EQ(args[2], "--window-size=1024,768");
  EXPECT_EQ(Statuses(address), std::make_pair(200, 403));

  ASSERT_TRUE(util::WriteWholeFile(root_ / "end.txt", ""));
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "the window's end did not end it";
  Status ran = run.get();
  EXPECT_TRUE(ran) << ran.error().message();
  EXPECT_FALSE(util::PathExists(root_ / "closed.txt"));
  EXPECT_NE(AppLog().find("程序窗口由 Microsoft Edge 打开"), std::string::npos);
}

// A second program at the same time finds the profile held by the first's
// browser (a lock that cannot be removed; here a folder that is not empty)
// and takes a profile of its own.
TEST_F(AppWindowTest, QuitFromThePageClosesTheWindowAndAHeldProfileIsLeftAlone) {
  ASSERT_TRUE(util::MakeDirs(root_ / "window-profile/lockfile/held"));
  AppWindowOptions options{.Lookup = StandIn()};
  auto run = std::async(std::launch::async, [&] { return RunAppWindow(app_, options); });
  const auto args = WaitForArgs();
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[1], "--user-data-dir=" + (root_ / "window-profile-2"));
  Quit(args[0].substr(6));
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "Quit did not end it";
  EXPECT_TRUE(run.get());
  EXPECT_TRUE(util::PathExists(root_ / "closed.txt"));
  ASSERT_TRUE(util::WriteWholeFile(root_ / "end.txt", ""));
}

TEST_F(AppWindowTest, WithoutABrowserTheDefaultOneIsUsedAndLogged) {
  std::promise<std::string> opened;
  AppWindowOptions options{
      .Lookup = BrowserLookup{.Registered = {}, .ProgramFolders = {"/nowhere"},
                              .IsFile = [](const std::string&) { return false; }},
      .OpenDefault =
          [&](const std::string& address) {
            opened.set_value(address);
            return Ok();
          },
  };
  auto run = std::async(std::launch::async, [&] { return RunAppWindow(app_, options); });
  auto address = opened.get_future();
  ASSERT_EQ(address.wait_for(20s), std::future_status::ready);
  const std::string got = address.get();
  EXPECT_EQ(Statuses(got), std::make_pair(200, 403));
  Quit(got);
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(run.get());
  EXPECT_NE(AppLog().find("未找到 Microsoft Edge 或 Google Chrome，改用默认浏览器打开界面"),
            std::string::npos);
}

}  // namespace
}  // namespace velto::shell
