// Where the system says a program is installed: the registry's App Paths
// entries on Windows (the per-user entry, then the machine's in both
// registry views) and the folders programs are usually installed in. Linux
// has neither: the answers are empty there.
#pragma once

#include <string>
#include <vector>

namespace velto::util {

// The paths the App Paths entries of `exeName` (e.g. "msedge.exe") name,
// in the order the shell would honour them, without duplicates.
std::vector<std::string> RegisteredAppPaths(const std::string& exeName);

// The folders programs are installed in, in the order to look in them:
// %ProgramFiles%, %ProgramFiles(x86)%, then the user's own
// (%LOCALAPPDATA%), each once.
std::vector<std::string> ProgramFolders();

}  // namespace velto::util
