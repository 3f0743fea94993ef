// The built program's --version, and the working root it picks as a
// process: what `help` and the application log's first entry say, and the
// program copied into a folder of its own keeping its maps beside it unless
// the installer's marker lies beside it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "run_program.h"
#include "scratch_dir.h"
#include "util/version.h"

namespace {

namespace fs = std::filesystem;
using velto::testutil::ReadText;
using velto::testutil::ScratchDir;

using velto::testutil::LastLine;
using velto::testutil::Outcome;
using velto::testutil::ShellQuote;

// Runs `env <env> <binary> <args>` with the outputs caught in `io`.
Outcome RunBinary(const std::string& binary, const std::string& args, const std::string& env,
                  const ScratchDir& io) {
  // env sets or unsets (-u) variables for the child alone. Only the binary path is quoted here, so
  // callers must ShellQuote the values inside env themselves.
  return velto::testutil::RunShell("env " + env + " " + ShellQuote(binary) + " " + args, io);
}

// The first entry of the only application log under `root`, without its time.
std::string FirstAppLogEntry(const std::string& root) {
  std::string text;
  // Each pass overwrites text, so the content of the last file the iterator yields wins. The
  // constructor throws if logs/main does not exist.
  for (const auto& e : fs::directory_iterator(fs::path(root) / "logs" / "main"))
    text = ReadText(e.path().string());
  // Keeps the first line and drops everything up to its first tab, where the time sits. A line
  // without a tab is returned whole, and an empty file gives an empty string.
  std::string first = text.substr(0, text.find('\n'));
  size_t tab = first.find('\t');
  return tab == std::string::npos ? first : first.substr(tab + 1);
}

// A copy of the built program in a folder of its own, as an unpacked
// portable download would be.
std::string CopyBinary(const ScratchDir& dir) {
  const std::string copy = dir / "velto-slice";
  fs::copy_file(VELTO_SLICE_BINARY, copy);
  // Sets mode 0755 explicitly, so the copy can be run whatever mode copy_file left it with.
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy;
}

TEST(VersionOption, PrintsTheVersionAndCreatesNothing) {
  // The version must look like 1.2 or 1.2.3, optionally followed by a space and one more word.
  ASSERT_TRUE(std::regex_match(std::string(velto::util::VersionText()),
                               std::regex(R"(\d+\.\d+(\.\d+)?( \S+)?)")))
      << velto::util::VersionText();
  for (const char* option : {"--version", "-V"}) {
    SCOPED_TRACE(option);
    ScratchDir home, io;
    // The root is pointed at an empty scratch folder so that, after --version, it can be checked
    // to still be empty.
    Outcome r = RunBinary(VELTO_SLICE_BINARY, option, "VELTO_SLICE_HOME=" + ShellQuote(home.path()), io);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "velto-slice " + std::string(velto::util::VersionText()) + "\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(fs::is_empty(home.path())) << "no working root is set up for the version";
  }
}

TEST(WorkingRootProcess, HelpAndTheAppLogNameTheRootAndWhy) {
  ScratchDir home, io;
  Outcome r = RunBinary(VELTO_SLICE_BINARY, "help", "VELTO_SLICE_HOME=" + ShellQuote(home.path()), io);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string line = "工作目录：" + home.path() + "（由 VELTO_SLICE_HOME 指定）";
  EXPECT_EQ(LastLine(r.Out), line);
  // If the banner is missing, find gives npos, the largest value, so this comparison fails. It
  // also fails if both strings are missing, since npos is not less than npos.
  EXPECT_LT(r.Out.find("velto Slice 地图分级切片工具\n"), r.Out.find(line)) << "after the usage";
  EXPECT_EQ(FirstAppLogEntry(home.path()), line);
}

TEST(WorkingRootProcess, AProgramInAFolderOfItsOwnKeepsItsMapsBesideIt) {
  ScratchDir own, home, io;
  const std::string copy = CopyBinary(own);
  // Unsetting VELTO_SLICE_HOME removes any inherited override, so the program's own folder decides
  // the root. HOME is a scratch folder that must stay empty.
  Outcome r = RunBinary(copy, "help", "-u VELTO_SLICE_HOME HOME=" + ShellQuote(home.path()), io);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(LastLine(r.Out), "工作目录：" + own.path() + "（程序所在文件夹，便携方式）");
  EXPECT_TRUE(fs::is_directory(own / "tasks"));
  EXPECT_TRUE(fs::is_directory(own / "logs/main"));
  EXPECT_TRUE(fs::is_empty(home.path())) << "nothing goes to the user's data folder";
}

TEST(WorkingRootProcess, AnInstalledProgramUsesTheUserDataFolder) {
  ScratchDir own, home, io;
  const std::string copy = CopyBinary(own);
  // The marker file beside the copy is what makes it count as installed.
  velto::testutil::WriteText(own / "velto-slice.installed", "installed\n");
  Outcome r = RunBinary(copy, "help",
                        "-u VELTO_SLICE_HOME -u XDG_DATA_HOME HOME=" + ShellQuote(home.path()), io);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string root = home / ".local/share/velto-slice";
  EXPECT_EQ(LastLine(r.Out), "工作目录：" + root + "（用户数据文件夹，程序为安装版）");
  EXPECT_TRUE(fs::is_directory(fs::path(root) / "logs/main"));
  EXPECT_FALSE(fs::exists(own / "tasks"));
  EXPECT_FALSE(fs::exists(own / "logs")) << "the program's folder holds the program only";
}

TEST(WorkingRootProcess, AProgramInAFolderNotWritableUsesTheUserDataFolder) {
  ScratchDir own, home, io;
  const std::string copy = CopyBinary(own);
  // Mode 0555: the program's folder can be read and entered but not written.
  fs::permissions(own.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // A user who can still write into it would not exercise this rule. So the mode is restored and
  // the test is skipped.
  if (::access(own.path().c_str(), W_OK) == 0) {
    fs::permissions(own.path(), fs::perms::owner_all);
    GTEST_SKIP() << "this user may write into a 0555 folder (root): the rule's table covers it";
  }
  Outcome r = RunBinary(copy, "help",
                    "-u VELTO_SLICE_HOME -u XDG_DATA_HOME HOME=" + ShellQuote(home.path()), io);
  // Write permission is restored before any assertion can end the test early, so the scratch
  // folder can be removed afterwards.
  fs::permissions(own.path(), fs::perms::owner_all);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string root = home / ".local/share/velto-slice";
  EXPECT_EQ(LastLine(r.Out),
            "工作目录：" + root + "（用户数据文件夹，程序所在文件夹不可写）");
  EXPECT_TRUE(fs::is_directory(fs::path(root) / "tasks"));
  // The user data root must be created owner-only (0700). Masking with perms::all ignores the
  // special bits.
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
