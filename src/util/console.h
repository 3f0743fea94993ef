// The process's diagnostic console: the short lines (start-up, clean-up,
// failed tiles) that go to standard output. The command line's `call` mode
// moves them to standard error so that standard output holds only the
// result, and the `cut` command silences them. Writes of one line are serialised so lines never interleave.
#pragma once

#include <string_view>

namespace velto::util {

// Writes text followed by "\n" as one whole line.
void ConsoleLine(std::string_view text);

// Sends console lines to standard error instead of standard output.
void UseStderrForConsole(bool on);

// Drops console lines altogether (the `cut` command, whose own stream shows
// the task's log; `--verbose` keeps them).
void SilenceConsole(bool on);

}  // namespace velto::util
