#include "shell/browser_mode.h"
#include "shell/frontends.h"

namespace velto::shell {

// The web-view window of Windows is still to come: a start without
// arguments serves browser mode and opens it in the default browser.
app::Frontends DesktopFrontends() {
  return app::Frontends{
      .DisplayAvailable = [] { return false; },
      .RunWindow = nullptr,
      .RunBrowserMode =
          [](app::App& app, const app::ServeOptions& options) {
            return RunBrowserMode(app, {.Port = options.Port, .Open = options.Open});
          },
  };
}

}  // namespace velto::shell
