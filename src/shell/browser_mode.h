// Browser mode: the front end and the operations of App served over HTTP on
// the loopback interface, for any browser. Only requests that carry the
// run's token, name the server's own loopback address as Host and come from
// its own origin may call an operation.
#pragma once

#include "util/result.h"

namespace velto::app {
class App;
}

namespace velto::shell {

struct BrowserModeOptions {
  int Port = 0;       // 0: a free port
  bool Open = false;  // also open the address in the user's browser
};

// Serves until the page calls Quit or the process is asked to stop
// (SIGINT/SIGTERM). Prints the address to open on a line of its own on
// standard output. Fails when the port cannot be bound. When a call is still
// running a few seconds after the stop (a cut), the process ends at once
// without returning, leaving that call's files as they are.
Status RunBrowserMode(app::App& app, const BrowserModeOptions& options);

class BrowserServer;

// The end of serving, for every front end served over HTTP: a running cut
// is stopped first (its record "已停止", its cache kept for the next cut to
// resume), then the server; when a call is still running a few seconds
// later (a cut, an open folder dialog), the process ends at once, leaving
// that call's files as they are.
void EndServing(BrowserServer& server);

}  // namespace velto::shell
