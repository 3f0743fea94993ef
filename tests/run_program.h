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
  int exit_code = -1;
  std::string out;
  std::string err;

  // The last line of standard error: the error text follows the console
  // lines of start-up.
  std::string LastErrLine() const { return LastLine(err); }
};

// Runs `command` (a shell command line) with standard input from /dev/null
// and its two outputs caught in files of `io`.
inline Outcome RunShell(const std::string& command, const ScratchDir& io) {
  const std::string cmd = command + " </dev/null >" + ShellQuote(io / "out") + " 2>" +
                          ShellQuote(io / "err");
  const int status = std::system(cmd.c_str());
  Outcome r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadText(io / "out");
  r.err = ReadText(io / "err");
  return r;
}

}  // namespace velto::testutil
