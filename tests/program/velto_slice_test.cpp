// velto-slice-test: velto-slice as the tests that drive the executable
// start it (cut_command_test, browser_server_test, the end-to-end run).
// With VELTO_SLICE_TEST_HOLD_STEP set ("<step code>[@start|@<n>]",
// test_hold.h) it installs that test hold, then runs the program's own
// entry. Built with the tests; never installed or packaged.
#include <cstdio>

#include "logic/cut_hold.h"
#include "program.h"
#include "test_hold.h"
#include "util/environment.h"

int main(int argc, char** argv) {
  using namespace velto;
  const auto text = util::GetEnv("VELTO_SLICE_TEST_HOLD_STEP");
  if (text && !text->empty()) {
    auto hold = testutil::StepHold::Parse(*text);
    if (!hold) {
      std::fprintf(stderr, "velto-slice-test: VELTO_SLICE_TEST_HOLD_STEP=%s names no hold\n",
                   text->c_str());
      return 2;
    }
    // Never freed: threads of the program may ask it until the process ends.
    logic::InstallCutHold(new testutil::StepHold(*hold));
  }
  return RunProgram(argc, argv);
}
