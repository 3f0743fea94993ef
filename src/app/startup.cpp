#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

#include "log/log.h"
#include "net/content_server.h"
#include "task/app_settings.h"
#include "task/task_store.h"
#include "util/working_root.h"

namespace velto::app {

void StartBackEnd() {
  // The content server's address: the command-line option (applied before
  // this), else the environment; with neither, the built-in server starts
  // on the first request for the address. Checked first, so that a wrong
  // setting ends the process before anything is created.
  if (auto set = net::LoadContentServerFromEnvironment(); !set) {
    std::fprintf(stderr, "%s\n", set.error().message().c_str());
    std::exit(1);
  }
  // Everything below lives under the working root: without one, nothing
  // can start.
  if (auto root = util::CurrentWorkingRoot(); !root) {
    std::fprintf(stderr, "%s\n", root.error().message().c_str());
    std::exit(1);
  }
  log::Init();
  // The first entry of the run says where everything is kept and why.
  log::Info(0, util::WorkingRootLine());
  task::Init();
  task::RemoveStaleSettingsTemps();
}

}  // namespace velto::app
