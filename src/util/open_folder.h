// Opens a folder in the system's file manager (xdg-open on Linux, explorer
// on Windows) or an address in the user's browser, without waiting for it
// and never through a shell.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace velto::util {

// "文件夹不存在: %s" for a missing path; otherwise the error of starting the
// file manager, if any.
Status OpenFolderInExplorer(const std::string& path);

// Opens a web address in the user's default browser.
Status OpenInBrowser(const std::string& address);

// Full path of `program` found through PATH, or empty.
std::string FindInPath(const std::string& program);

// Starts `argv` (argv[0] found through PATH) detached: the call does not wait
// and leaves no zombie behind. The program gets the null device for its
// standard streams and none of this process's other descriptors; a program
// that cannot be executed is reported as an error.
Status StartDetached(const std::vector<std::string>& argv);

}  // namespace velto::util
