#include "shell/app_window.h"
#include "shell/browser_mode.h"
#include "shell/frontends.h"

namespace velto::shell {

// Windows has no window of the program's own drawing: a start without
// arguments opens the interface in a browser's application window.
app::Frontends DesktopFrontends() {
  return app::Frontends{
      .DisplayAvailable = [] { return true; },
      .RunWindow = [](app::App& app) { return RunAppWindow(app); },
      .RunBrowserMode =
          [](app::App& app, const app::ServeOptions& options) {
            return RunBrowserMode(app, {.Port = options.Port, .Open = options.Open});
          },
  };
}

}  // namespace velto::shell
