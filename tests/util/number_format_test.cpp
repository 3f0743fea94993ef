/*
 * Checks that FormatFloat writes the shortest text that reads back as the same double, as 0.1 +
 * 0.2 shows. It uses plain notation for decimal exponents from -4 to 5 and exponent form with at
 * least two digits outside that range. Infinity and NaN get spellings of their own.
 */
#include "util/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velto::util {
namespace {

TEST(FormatFloat, ShortestFormsTable) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},           {117.02331, "117.02331"}, {25.5, "25.5"},       {1e-05, "1e-05"},
      {5e-05, "5e-05"},   {0.0001, "0.0001"},       {1.5e+06, "1.5e+06"}, {1234567, "1.234567e+06"},
      {999999, "999999"}, {1e6, "1e+06"},           {-3.25, "-3.25"},     {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},    {123456.7, "123456.7"},   {1e-100, "1e-100"},   {100, "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.value), c.text) << c.text;
  // Non-finite values are written "+Inf" and "NaN", not the C library's "inf" or "nan".
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatFloat(std::nan("")), "NaN");
}

}  // namespace
}  // namespace velto::util
