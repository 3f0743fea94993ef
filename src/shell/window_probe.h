// A test hook of the desktop window. When the environment variable
// VELTO_SLICE_WINDOW_PROBE names a folder, the window, once its first page
// has loaded, calls GetTaskList (and one call with a bad argument) through
// window.veltoBridge as the page would, writes what it got and the page's
// title to <folder>/probe.json, saves a snapshot of the web view to
// <folder>/window.png, then quits through the bridge. Window thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace velto::shell {

inline constexpr const char* kWindowProbeEnv = "VELTO_SLICE_WINDOW_PROBE";

// Starts the probe on `view`; `quit` ends the window when the page has no
// bridge to quit through.
void StartWindowProbe(WebKitWebView* view, std::string folder, std::function<void()> quit);

}  // namespace velto::shell
