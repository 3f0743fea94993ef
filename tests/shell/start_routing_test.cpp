// What plain `velto-slice` opens: the window where a display is named (a
// display that cannot be opened is an "Error: " line and exit 1), browser
// mode with a line saying so where none is; `help` still prints the usage.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "scratch_dir.h"

namespace {

using velto::testutil::ReadText;
using velto::testutil::ScratchDir;

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program with `env` in front (as for env(1)), its working root in
// a scratch folder, stopping it with SIGTERM after `seconds`.
Outcome Start(const std::string& env, const std::string& args, int seconds) {
  ScratchDir home, io;
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY VELTO_SLICE_HOME='" + home.path() + "' " +
                    env + " timeout -s TERM " + std::to_string(seconds) + " '" +
                    VELTO_SLICE_BINARY + "' " + args + " </dev/null >'" + (io / "out") +
                    "' 2>'" + (io / "err") + "'";
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(io / "out"),
          ReadText(io / "err")};
}

TEST(StartRoutingTest, DisplayThatCannotBeOpenedIsAnError) {
  Outcome r = Start("DISPLAY=:9876", "", 30);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
}

TEST(StartRoutingTest, WithoutADisplayBrowserModeServes) {
  Outcome r = Start("", "", 5);
  // Stopped by the time limit while serving.
  EXPECT_EQ(r.exitCode, 124) << r.out << r.err;
  size_t notice = r.out.find("未检测到图形显示环境，改用浏览器模式\n");
  size_t address = r.out.find("http://127.0.0.1:");
  ASSERT_NE(notice, std::string::npos) << r.out;
  ASSERT_NE(address, std::string::npos) << r.out;
  EXPECT_LT(notice, address);
  EXPECT_NE(r.out.find("/?token=", address), std::string::npos) << r.out;
}

TEST(StartRoutingTest, HelpPrintsTheUsage) {
  Outcome r = Start("DISPLAY=:9876", "help", 30);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("用法："), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("已确认缓存目录"), std::string::npos) << "start-up lines in the usage";
}

}  // namespace
