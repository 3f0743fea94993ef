// Small file-system helpers shared by the packages.
#pragma once

#include <string>

#include "util/result.h"

namespace velto::util {

// False only when asking for the path's attributes fails because the path
// is absent; any other outcome (an existing file included) counts as there.
bool PathExists(const std::string& path);

// Creates a folder with its missing parents (0755).
Status MakeDirs(const std::string& path);

// Writes `data` to `path` through a temporary file in the same folder that
// is renamed over the target: a reader sees the old file or the new one,
// never half of one. New files get 0666 less the umask.
Status WriteFileAtomic(const std::string& path, std::string_view data);

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);

// "<what>: <path>: <strerror>" style text for an errno value.
std::string ErrnoText(int err);

}  // namespace velto::util
