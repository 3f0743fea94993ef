#include "shell/browser_mode.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "logic/start.h"
#include "shell/browser_server.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/open_folder.h"
#include "util/stop_signals.h"

namespace velto::shell {
namespace {

// How long the end of serving waits for the calls in flight; a call still
// running then (a cut) ends with the process.
constexpr std::chrono::seconds kStopGrace{5};

}  // namespace

Status RunBrowserMode(app::App& app, const BrowserModeOptions& options) {
  // A request to stop serving: Ctrl-C, SIGTERM or the page's Quit.
  auto caught = util::StopSignals::Catch({});
  if (!caught) return Fail(caught.error());
  util::StopSignals& stop = **caught;
  auto server = BrowserServer::Start(app, {options.Port, [&stop] { stop.Notify(); }});
  if (!server) return Fail(server.error());

  std::string address = (*server)->Address();
  util::ConsoleLine(address);
  if (options.Open) {
    if (Status opened = util::OpenInBrowser(address); !opened)
      std::fprintf(stderr, "无法打开浏览器：%s\n", opened.error().message().c_str());
  }

  stop.Wait();
  EndServing(**server);
  return Ok();
}

void EndServing(BrowserServer& server) {
  (void)logic::StopAnyCut();
  if (!server.Stop(kStopGrace)) {
    // A call still runs: the process ends without waiting for it, as
    // quitting the window does.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
}

}  // namespace velto::shell
