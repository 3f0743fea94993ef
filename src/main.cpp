// Process entry of velto-slice: the command line, given the two front ends
// it can start (the desktop window and browser mode).
#include "app/command_line.h"
#include "shell/browser_mode.h"
#include "shell/window.h"
#include "util/allocator.h"

int main(int argc, char** argv) {
  using namespace velto;
  util::TuneAllocatorForCuts();
  app::Frontends frontends{
      .DisplayAvailable = [] { return shell::DisplayAvailable(); },
      .RunWindow = [](app::App& app) { return shell::RunWindow(app); },
      .RunBrowserMode =
          [](app::App& app, const app::ServeOptions& options) {
            return shell::RunBrowserMode(app, {.port = options.port, .open = options.open});
          },
  };
  return app::RunCommandLine(argc, argv, frontends);
}
