// The terminal front of the cut job and the preview server:
//   velto-slice cut <task-id> [OUTPUT OPTIONS] [--verbose]
//   velto-slice cut --source DIR --output DIR --lng X --lat Y --level Z
//                   [--coord wgs84|cgcs2000|gcj02|bd09] [--compress] [--name NAME]
//                   [OUTPUT OPTIONS] [--verbose]
//   OUTPUT OPTIONS: [--format folder|mbtiles|pmtiles] [--tile png|webp|jpeg]
//                   [--webp-quality Q] [--png-deflate stored|fast|smallest]
//                   [--jpeg-quality Q] [--background RRGGBB]
//                   [--layout xy|xyz|tms] [--tile-size 256|512]
//                   [--min-level N] [--max-level N] [--attribution TEXT];
//                   with a task id they are saved into the map (checked as
//                   a save is) before it is cut.
//   With --dry-run either form prints the cut's estimate (app/cut_estimate_print.h)
//   and exits: no map is created, nothing is saved, no folder is made.
//   velto-slice preview <task-id>
// The second form checks every option first and makes nothing (no output
// folder, no map) when one is refused; run again with the same source and
// output folders it goes on with the map it made, which resumes. What is
// shown of the cut: app/cut_stream.h. Messages are Chinese, as the rest of
// the program's.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace velto::app {

// Runs a cut, showing its progress and log lines as they arrive. Exit code
// 0 on success; on failure, with the failure (once, with its stage) on
// standard error: 3 when the input or the settings are wrong (a broken
// source grid, an image that cannot be decoded, a setting out of range, no
// such map), which no repeat can mend, and 1 for any other failure (a read
// or write that failed, a full disk, another cut running), which a later
// repeat may; 2 for a wrong command line. Ctrl-C or SIGTERM stops the cut
// ("已停止。继续：velto-slice cut <id>" on standard error, exit 130 or 143);
// a second one ends the process at once.
inline constexpr int kExitInvalid = 3;

// The exit code of a failure: kExitInvalid for wrong input or settings, 1
// for any other.
inline int FailureCode(const Error& error) { return error.IsInvalid() ? kExitInvalid : 1; }
int RunCut(const std::vector<std::string>& args);

// Serves a task's output and prints its address until interrupted.
int RunPreview(const std::vector<std::string>& args);

}  // namespace velto::app
