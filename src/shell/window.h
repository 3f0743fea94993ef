// The desktop window: a GTK 3 window hosting a WebKitGTK web view that shows
// the front end compiled into the executable and binds the operations of
// App to the page (window.veltoBridge). Runs on the calling thread, which
// becomes the window's thread.
#pragma once

#include "util/result.h"

namespace velto::app {
class App;
}

namespace velto::shell {

// True when a display to open a window on is named (DISPLAY or
// WAYLAND_DISPLAY set and not empty).
bool DisplayAvailable();

// Opens the window, hands its context to app.startup, and runs until the
// window closes or the page calls Quit. Fails when the toolkit cannot start
// or the window cannot be made; the reason is the error's text.
Status RunWindow(app::App& app);

}  // namespace velto::shell
