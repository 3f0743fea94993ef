#include "logic/cut_hold.h"

#include <gtest/gtest.h>

#include "hold_step.h"
#include "test_hold.h"

namespace velto::logic {
namespace {

using models::CutStep;

// How the tests name a hold, and where each holds a stage's reports: from
// its first unit by default, before any with "@start", from the n-th with
// "@<n>"; only in its own step.
TEST(CutHoldTest, HoldsNameAStepAndTheUnitsDone) {
  struct Case {
    const char* text;
    CutStep step;
    int64_t firstHeld;  // the smallest `done` that holds
  } cases[] = {
      {"cutting", CutStep::kCutting, 1},
      {"rowSampling@start", CutStep::kRowSampling, 0},
      {"packing@2", CutStep::kPacking, 2},
      {"compressing@130", CutStep::kCompressing, 130},
      {"starting@0", CutStep::kStarting, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto hold = testutil::StepHold::Parse(c.text);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->step(), c.step);
    if (c.firstHeld > 0) {
      EXPECT_FALSE(hold->ShouldHold(c.step, c.firstHeld - 1));
    }
    EXPECT_TRUE(hold->ShouldHold(c.step, c.firstHeld));
    EXPECT_TRUE(hold->ShouldHold(c.step, c.firstHeld + 1000));
    EXPECT_FALSE(hold->ShouldHold(CutStep::kDownscaling, c.firstHeld + 1));
  }
  for (const char* text : {"", "切片中", "Cutting", "cutting@", "cutting@x", "cutting@-1", "cutting@+2",
                           "done", "stopped@start", "unknown"})
    EXPECT_FALSE(testutil::StepHold::Parse(text)) << text;
}

// A hold is installed only while a test holds it.
TEST(CutHoldTest, InstalledOnlyWhileATestHoldsIt) {
  EXPECT_EQ(InstalledCutHold(), nullptr);
  {
    testutil::HoldAt hold("cutting@3");
    ASSERT_NE(InstalledCutHold(), nullptr);
    EXPECT_TRUE(InstalledCutHold()->ShouldHold(CutStep::kCutting, 3));
  }
  EXPECT_EQ(InstalledCutHold(), nullptr);
}

}  // namespace
}  // namespace velto::logic
