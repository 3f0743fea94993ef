// The built program's `call` mode, run as a separate process with its
// working root in a scratch folder: the result alone on standard output,
// errors and console lines on standard error, exit codes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using velto::testutil::MakeExecutable;
using velto::testutil::ReadText;
using velto::testutil::ScratchDir;
using velto::testutil::WriteText;

using velto::testutil::Outcome;
using velto::testutil::ShellQuote;

class CommandLineTest : public ::testing::Test {
 protected:
  // Runs `velto-slice call <args...>` with VELTO_SLICE_HOME in the scratch
  // folder; `env` is put before the program (e.g. "PATH=...").
  Outcome Call(const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmd = "VELTO_SLICE_HOME=" + ShellQuote(home_.path()) + " " + env + " " +
                      ShellQuote(VELTO_SLICE_BINARY) + " call";
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    return velto::testutil::RunShell(cmd, io_);
  }

  ScratchDir home_;
  ScratchDir io_;
};

TEST_F(CommandLineTest, ResultsAloneOnStandardOutput) {
  Outcome list = Call({"GetTaskList"});
  EXPECT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_EQ(list.Out, "null\n");
  EXPECT_NE(list.Err.find("已确认缓存目录："), std::string::npos) << list.Err;
  EXPECT_TRUE(fs::is_directory(home_ / "tasks"));

  Outcome created = Call({"CreateTask", R"({"Name":"城区影像","OriginalLevel":18})"});
  EXPECT_EQ(created.ExitCode, 0) << created.Err;
  EXPECT_EQ(created.Out, "1\n");

  Outcome info = Call({"GetTaskInfo", "1"});
  EXPECT_EQ(info.ExitCode, 0) << info.Err;
  EXPECT_TRUE(info.Out.starts_with(R"({"Name":"城区影像","StartLng":0)")) << info.Out;
  EXPECT_NE(info.Out.find(R"("PreLevelTilesInfo":null,"SourceImages":null)"), std::string::npos);
  EXPECT_EQ(info.Out.find('\n'), info.Out.size() - 1) << "one line of JSON";

  Outcome deleted = Call({"DeleteTask", "1"});
  EXPECT_EQ(deleted.ExitCode, 0) << deleted.Err;
  EXPECT_EQ(deleted.Out, "null\n");
}

TEST_F(CommandLineTest, ErrorsGoToStandardErrorWithExitCodeOne) {
  ASSERT_EQ(Call({"CreateTask", R"({"Name":"m"})"}).Out, "1\n");
  fs::create_directories(home_ / "src");
  fs::create_directories(home_ / "out");
  const std::string update = R"({"Id":1,"StartLng":180,"StartLat":25,"OriginalLevel":18,)"
                             R"("SourcePath":")" + (home_ / "src") + R"(","OutputPath":")" +
                             (home_ / "out") + R"(","CoordinateSystem":"wgs84"})";
  struct Case {
    std::vector<std::string> args;
    std::string lastErrLineStart;
  } cases[] = {
      {{"UpdateTask", update}, "左上角经度无效"},
      {{"GetTaskInfo", R"("x")"}, "error parsing arguments: "},
      {{"GetTaskInfo", "{not json"}, "error parsing arguments: "},
      {{"GetTaskInfo", "7"}, "任务配置文件不存在"},
      {{"CreateTask", "null"}, "error parsing arguments: "},
      {{"NoSuchOperation"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Outcome r = Call(c.args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(r.LastErrLine().starts_with(c.lastErrLineStart)) << r.Err;
  }
  EXPECT_EQ(Call({"UpdateTask", update}).LastErrLine(), "左上角经度无效，允许范围：-180 ~ 180（不含端点）");
  // The refused null created no second map.
  EXPECT_FALSE(fs::exists(home_ / "tasks/2"));
}

// The file manager is started detached: the program exits and its standard
// output ends while the (fake) file manager is still running.
TEST_F(CommandLineTest, OpenFolderDoesNotHoldTheOutputOpen) {
  ScratchDir bin;
  WriteText(bin / "xdg-open",
            "#!/bin/sh\n"
            "PATH=/usr/bin:/bin\n"
            "out='" + bin.path() + "'\n"
            "echo started\n"
            "i=0\n"
            "while [ ! -e \"$out/release\" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
            "touch \"$out/done\"\n");
  MakeExecutable(bin / "xdg-open");
  fs::create_directories(home_ / "maps output");

  // Read standard output through a pipe, to its end.
  std::string cmd = "VELTO_SLICE_HOME=" + ShellQuote(home_.path()) + " PATH=" +
                    ShellQuote(bin.path()) + " " + ShellQuote(VELTO_SLICE_BINARY) +
                    " call OpenFolderInExplorer " +
                    ShellQuote("\"" + (home_ / "maps output") + "\"") + " 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = ::pclose(pipe);
  EXPECT_FALSE(fs::exists(bin / "done")) << "standard output stayed open until xdg-open ended";
  WriteText(bin / "release", "");
  EXPECT_EQ(out, "null\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

namespace velto::app {
namespace {

// What the menu entry hands over (Exec=velto-slice %F) opens the window;
// anything else stays a command, or an unknown one.
TEST(OnlyOpenedPathsTest, ExistingPathsWithASeparator) {
  testutil::ScratchDir dir;
  testutil::WriteText(dir / "a.png", "x");
  struct Case {
    std::vector<std::string> args;
    bool opened;
  } cases[] = {
      {{dir / "a.png"}, true},
      {{dir.path(), dir / "a.png"}, true},
      {{}, false},
      {{dir / "missing.png"}, false},
      {{dir / "a.png", "cut"}, false},
      {{"cut"}, false},
      {{"help"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnlyOpenedPaths(c.args), c.opened) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace velto::app
