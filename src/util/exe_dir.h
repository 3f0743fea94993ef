// The working root: the folder of the running executable, from which the
// folders tasks, logs, cache and tools are resolved. The environment
// variable VELTO_SLICE_HOME overrides it (tests, portable installs).
#pragma once

#include <string>

namespace velto::util {

// Folder of the running executable, or $VELTO_SLICE_HOME when set and not
// empty. Ends the process with "获取exe路径失败" when neither can be had.
std::string GetExeDir();

// Folder of the running executable itself, whatever VELTO_SLICE_HOME says
// (where the build places the tools it ships); empty when unknown.
std::string RealExeDir();

}  // namespace velto::util
