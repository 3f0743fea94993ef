// The test hold of a cut: a seam through which a test keeps a cut at a
// step until the cut is asked to stop, so that it can stop, delete or quit
// in the middle of any stage. Production code never installs a hold: the
// GoogleTest binary installs one directly (tests/step_hold.h), and the test
// program velto-slice-test, which the tests that drive the executable
// start, installs one from its environment before it runs the program.
//
// A cut asks the hold installed when it starts (CutProgress::HoldFor), and
// at every report of a stage's progress asks it whether to wait there; the
// wait itself is the cut's (progress_bands.h). Install and read from any
// thread; the hold must outlive every cut started while it is installed.
#pragma once

#include <cstdint>

#include "models/cut_step.h"

namespace velto::logic {

class CutHold {
 public:
  virtual ~CutHold() = default;
  // Whether a report that `done` units of `step`'s work are finished waits
  // until the cut is asked to stop. Called from the stage's workers.
  virtual bool ShouldHold(models::CutStep step, int64_t done) const = 0;
};

// Installs `hold` for the cuts that start from now on; nullptr removes it.
void InstallCutHold(const CutHold* hold);

// The hold installed, nullptr when there is none (always, outside tests).
const CutHold* InstalledCutHold();

}  // namespace velto::logic
