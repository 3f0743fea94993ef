/*
 * Gives the empty answers of Linux, which has neither App Paths nor program folders.
 */
#include "util/installed_programs.h"

namespace velto::util {

std::vector<std::string> RegisteredAppPaths(const std::string&) { return {}; }

std::vector<std::string> ProgramFolders() { return {}; }

}  // namespace velto::util
