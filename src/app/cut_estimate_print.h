// `velto-slice cut … --dry-run`: the estimate of a cut (logic/estimate.h)
// as a table on standard output, level by level with the totals; nothing is
// made or saved.
#pragma once

#include <string>

#include "models/cut_estimate.h"
#include "models/task_config.h"

namespace velto::app {

// The table, one line each: a title naming the map and its encoding, the
// header, one line per level (highest first), the totals and a note on
// what the figures rest on.
std::string EstimateTable(const models::TaskConfig& settings, const models::CutEstimate& estimate);

// Estimates the cut of `settings` and prints the table. Exit code 0, or
// the failure's (3 for a broken source grid, else 1; cut_command.h) with
// the estimate's error on standard error.
int PrintCutEstimate(const models::TaskConfig& settings);

// The same for a saved map with the command line's options applied: its
// settings checked first as a save checks them (a refusal on standard
// error, exit code 3), nothing saved.
int PrintCheckedEstimate(const models::TaskConfig& settings);

}  // namespace velto::app
