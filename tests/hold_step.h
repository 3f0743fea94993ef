// Points VELTO_SLICE_TEST_HOLD_STEP at a step while it lives, so that a cut
// waits there until it is stopped (see logic/progress_bands.h).
#pragma once

#include <stdlib.h>

#include <string>

namespace velto::testutil {

class HoldAt {
 public:
  explicit HoldAt(const std::string& step) { ::setenv("VELTO_SLICE_TEST_HOLD_STEP", step.c_str(), 1); }
  ~HoldAt() { ::unsetenv("VELTO_SLICE_TEST_HOLD_STEP"); }
  HoldAt(const HoldAt&) = delete;
  HoldAt& operator=(const HoldAt&) = delete;
};

}  // namespace velto::testutil
