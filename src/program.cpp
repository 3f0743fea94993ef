#include "program.h"

#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "log/log.h"
#include "shell/frontends.h"
#include "util/allocator.h"
#include "util/program_start.h"

namespace velto {

// The command line, given the front ends this build can start (the desktop
// window where there is one, browser mode).
int RunProgram(int argc, char** argv) {
  std::vector<std::string> args = util::StartProgram(argc, argv);
  util::TuneAllocatorForCuts();
  const int code = app::RunCommandLine(std::move(args), shell::DesktopFrontends());
  log::StopThreads();
  return code;
}

}  // namespace velto
