/*
 * Runs real programs under /bin through RunProcess and checks each result. This covers the exit
 * code or killing signal, and stdout and stderr merged into one Output in write order. It also
 * checks StatusText and Succeeded, a failed start, output larger than a pipe holds, and
 * descriptors the child must not inherit.
 */
#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::util {
namespace {

// A normal exit leaves Signal at 0, and a signal death sets ExitCode to -1. StatusText then uses
// the signal's description, "Killed" for SIGKILL.
TEST(RunProcess, StatusAndCombinedOutputTable) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int exitCode;
    int signal;
    std::string output;
    std::string statusText;
  } cases[] = {
      {"stdout and stderr in write order, exit status kept", "/bin/sh",
       {"-c", "echo out; echo err >&2; echo again; exit 7"}, 7, 0, "out\nerr\nagain\n",
       "exit status 7"},
      {"arguments reach the program verbatim, nothing expanded", "/bin/echo",
       {"a  b", "$HOME", "*", "'q'"}, 0, 0, "a  b $HOME * 'q'\n", "exit status 0"},
      {"standard input is empty, not inherited", "/bin/cat", {}, 0, 0, "", "exit status 0"},
      {"killed by a signal", "/bin/sh", {"-c", "echo before; kill -KILL $$"}, -1, SIGKILL,
       "before\n", "signal: Killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunProcess(c.program, c.args);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ExitCode, c.exitCode);
    EXPECT_EQ(r->Signal, c.signal);
    EXPECT_EQ(r->Output, c.output);
    EXPECT_EQ(r->StatusText(), c.statusText);
    EXPECT_EQ(r->Succeeded(), c.exitCode == 0 && c.signal == 0);
  }
}

// 300000 bytes exceed Linux's default 64 KiB pipe buffer, so the child would block unless its
// output is drained while it runs. The stderr tail must land after all the zeros: 300000 + 5
// bytes.
TEST(RunProcess, OutputLargerThanThePipeIsReadWhole) {
  auto r = RunProcess("/bin/sh", {"-c", "head -c 300000 /dev/zero; echo tail >&2"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Succeeded());
  ASSERT_EQ(r->Output.size(), 300005u);
  EXPECT_EQ(r->Output.substr(300000), "tail\n");
}

// A program that cannot start is an error result, not an exit code, and its message carries the
// system's error text.
TEST(RunProcess, MissingProgramIsAStartFailure) {
  auto r = RunProcess("/nonexistent/velto-tool", {"x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "start /nonexistent/velto-tool: No such file or directory");
}

TEST(RunProcess, DescriptorsOfThisProcessAreNotInherited) {
  // A descriptor opened without close-on-exec, as other code might.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // F_DUPFD gives the lowest free descriptor of at least 50, without close-on-exec. The shell can
  // only miss it in /proc/self/fd if RunProcess closes it in the child.
  int high = ::fcntl(fd, F_DUPFD, 50);
  ::close(fd);
  ASSERT_GE(high, 50);
  const std::string probe = "/proc/self/fd/" + std::to_string(high);
  auto r = RunProcess("/bin/sh", {"-c", "if [ -e " + probe + " ]; then echo leaked; fi"});
  ::close(high);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Output, "");
}

}  // namespace
}  // namespace velto::util
