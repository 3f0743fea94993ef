// Process entry of velto-slice: the command line, given the front ends this
// build can start (the desktop window where there is one, browser mode).
#include "app/command_line.h"
#include "log/log.h"
#include "shell/frontends.h"
#include "util/allocator.h"
#include "util/program_start.h"

int main(int argc, char** argv) {
  using namespace velto;
  std::vector<std::string> args = util::StartProgram(argc, argv);
  util::TuneAllocatorForCuts();
  const int code = app::RunCommandLine(std::move(args), shell::DesktopFrontends());
  log::StopThreads();
  return code;
}
