// The test hold as tests name it: "<step code>[@start|@<n>]" (for example
// "compressing", "cutting@3", "rowSampling@start"). A report of that step
// waits, until the cut is asked to stop, once n units of its work are done:
// one when no count is given, none with "@start" (the stage's first
// report). Used by the GoogleTest binary (hold_step.h) and by the test
// program velto-slice-test, which reads it from VELTO_SLICE_TEST_HOLD_STEP
// (tests/program).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "logic/cut_hold.h"
#include "models/cut_step.h"

namespace velto::testutil {

class StepHold : public logic::CutHold {
 public:
  // nullopt when `text` names no step of a running cut, or its count is no
  // whole number of at least 0.
  static std::optional<StepHold> Parse(std::string_view text);

  bool ShouldHold(models::CutStep step, int64_t done) const override {
    return step == step_ && done >= at_;
  }

  models::CutStep step() const { return step_; }
  int64_t at() const { return at_; }

 private:
  StepHold(models::CutStep step, int64_t at) : step_(step), at_(at) {}

  models::CutStep step_;
  int64_t at_;
};

}  // namespace velto::testutil
