// The terminal front of the cut job and the preview server:
//   velto-slice cut <task-id> [OUTPUT OPTIONS]
//   velto-slice cut --source DIR --output DIR --lng X --lat Y --level Z
//                   [--coord wgs84|cgcs2000|gcj02|bd09] [--compress] [--name NAME]
//                   [OUTPUT OPTIONS]
//   OUTPUT OPTIONS: [--format folder|mbtiles|pmtiles] [--tile png|webp]
//                   [--webp-quality Q]; with a task id they are saved into
//                   the map (checked as a save is) before it is cut.
//   velto-slice preview <task-id>
#pragma once

#include <string>
#include <vector>

namespace velto::app {

// Runs a cut, showing its progress and log lines as they arrive. Exit code
// 0 on success, 1 with the error text on standard error on failure, 2 for a
// wrong command line. Ctrl-C or SIGTERM stops the cut ("切图已停止" on
// standard error, exit 130 or 143); a second one ends the process at once.
int RunCut(const std::vector<std::string>& args);

// Serves a task's output and prints its address until interrupted.
int RunPreview(const std::vector<std::string>& args);

}  // namespace velto::app
