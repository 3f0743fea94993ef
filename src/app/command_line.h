// The command line of velto-slice:
//   velto-slice [--content-server URL] <command> ...
//     the option (before the command) sets the content server's base
//     address; it wins over VELTO_SLICE_CONTENT_SERVER.
//   velto-slice call <Operation> [<json-arg> ...]
//     runs one operation in-process; the JSON result (null for none) is the
//     only thing on standard output (exit 0), or the error text goes to
//     standard error (exit 1). Console lines go to standard error here.
//
// The two ways of showing the user interface, the desktop window and
// browser mode, live in the layer above (src/shell); the process entry hands
// them in as Frontends.
#pragma once

#include <string>
#include <vector>

#include <functional>

#include "app/app.h"
#include "util/result.h"

namespace velto::app {

struct ServeOptions {
  int Port = 0;       // 0: a free port
  bool Open = false;  // also open the address in the user's browser
};

struct Frontends {
  // True when there is a display to open the window on.
  std::function<bool()> DisplayAvailable;
  // Runs the desktop window until it closes (on Windows: the browser's
  // application window). Empty where the build has no window: the program
  // then serves browser mode and opens it in the user's browser.
  std::function<Status(App&)> RunWindow;
  // Serves the user interface to a browser until asked to stop.
  std::function<Status(App&, const ServeOptions&)> RunBrowserMode;
};

// `args` are the arguments after the program's name, in UTF-8.
int RunCommandLine(std::vector<std::string> args, const Frontends& frontends);

// True when every argument names an existing file or folder: what the
// desktop menu entry (Exec=velto-slice %F) hands over when a user opens
// files with the program. The window then starts as without arguments.
bool OnlyOpenedPaths(const std::vector<std::string>& args);

}  // namespace velto::app
