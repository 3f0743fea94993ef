// The program's window where the build has none of its own (Windows): the
// user interface served as in browser mode (token, Host and Origin checks
// the same) and opened in an application window of Microsoft Edge or
// Google Chrome with a browser profile of the program's own under the
// working root ("window-profile"; "window-profile-2" and on for a second
// program running at the same time), so that the window is a process of
// its own. Folders are chosen with the system's folder dialog in front of that
// window. Only when neither browser is found does the page open in the
// user's default browser, as a log entry says.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_browser.h"
#include "util/result.h"

namespace velto::app {
class App;
}

namespace velto::shell {

struct AppWindowOptions {
  // Where to look for the browser (the system's when empty).
  std::optional<BrowserLookup> Lookup;
  // Opens the address in the default browser (the system's when empty).
  std::function<Status(const std::string& address)> OpenDefault;
  // How long a window asked to close (Quit, Ctrl-C) has before its
  // browser is ended.
  std::chrono::milliseconds CloseGrace{3000};
};

// Runs until the window is closed (its browser process ends), the page
// calls Quit or the process is asked to stop; a running cut is stopped
// first, as closing the desktop window does. Prints the address on a line
// of its own on standard output. Fails when the interface cannot be
// served. When a call is still running a few seconds after the stop, the
// process ends at once without returning.
Status RunAppWindow(app::App& app, const AppWindowOptions& options = {});

}  // namespace velto::shell
