/*
 * Gives the process entry the GTK window, a display check from the environment, and browser mode
 * with the port and open choice copied from the serve options.
 */
#include "shell/browser_mode.h"
#include "shell/frontends.h"
#include "shell/window.h"

namespace velto::shell {

app::Frontends DesktopFrontends() {
  return app::Frontends{
      .DisplayAvailable = [] { return DisplayAvailable(); },
      .RunWindow = [](app::App& app) { return RunWindow(app); },
      .RunBrowserMode =
          [](app::App& app, const app::ServeOptions& options) {
            return RunBrowserMode(app, {.Port = options.Port, .Open = options.Open});
          },
  };
}

}  // namespace velto::shell
