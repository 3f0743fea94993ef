// Running a program through the shell with its outputs caught, for tests of
// the command line.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "scratch_dir.h"

namespace velto::testutil {

// `s` as one word of a shell command line.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The last non-empty line of a text.
inline std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

struct Outcome {
  int ExitCode = -1;
  std::string Out;
  std::string Err;

  // The last line of standard error: the error text follows the console
  // lines of start-up.
  std::string LastErrLine() const { return LastLine(Err); }
};

// Runs `command` (a shell command line) with standard input from /dev/null
// and its two outputs caught in files of `io`.
inline Outcome RunShell(const std::string& command, const ScratchDir& io) {
  const std::string cmd = command + " </dev/null >" + ShellQuote(io / "out") + " 2>" +
                          ShellQuote(io / "err");
  const int status = std::system(cmd.c_str());
  Outcome r;
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadText(io / "out");
  r.Err = ReadText(io / "err");
  return r;
}

}  // namespace velto::testutil
