// Points VELTO_SLICE_TEST_HOLD_STEP at a step while it lives, so that a cut
// waits there until it is stopped (see logic/progress_bands.h).
#pragma once

#include <string>

#include "util/environment.h"

namespace velto::testutil {

class HoldAt {
 public:
  explicit HoldAt(const std::string& step) { util::SetEnv("VELTO_SLICE_TEST_HOLD_STEP", step); }
  ~HoldAt() { util::UnsetEnv("VELTO_SLICE_TEST_HOLD_STEP"); }
  HoldAt(const HoldAt&) = delete;
  HoldAt& operator=(const HoldAt&) = delete;
};

}  // namespace velto::testutil
