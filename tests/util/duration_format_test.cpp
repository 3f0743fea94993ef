/*
 * Checks that FormatDuration writes durations with unit letters and drops trailing zero decimals.
 * Below one second it uses ns, µs or ms, and from one minute it uses an h/m/s form. Both int64
 * extremes format without overflow.
 */
#include "util/duration_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace velto::util {
namespace {

using std::chrono::nanoseconds;

// Below a second the largest unit that fits gets the rest as decimals, so 123'456'789 ns reads
// 123.456789ms. From a minute on, zero minutes or seconds still show, as in 1h0m0s, and a negative
// value only gains a leading '-'.
TEST(FormatDuration, UnitLettersTable) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {12'000, "12µs"},
      {1'500, "1.5µs"},
      {999'999, "999.999µs"},
      {1'000'000, "1ms"},
      {850'500'000, "850.5ms"},
      {123'456'789, "123.456789ms"},
      {1'000'000'000, "1s"},
      {42'125'000'000, "42.125s"},
      {59'999'999'999, "59.999999999s"},
      {60'000'000'000, "1m0s"},
      {123'250'000'000, "2m3.25s"},
      {3'599'000'000'000, "59m59s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'605'000'000'000, "1h0m5s"},
      {90'061'000'000'001, "25h1m1.000000001s"},
      {-850'500'000, "-850.5ms"},
      {-123'250'000'000, "-2m3.25s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

// Coarser units are converted rather than refused: 2500 ms becomes 2.5s.
TEST(FormatDuration, AcceptsCoarserDurations) {
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(2500)), "2.5s");
  EXPECT_EQ(FormatDuration(std::chrono::hours(2)), "2h0m0s");
}

}  // namespace
}  // namespace velto::util
