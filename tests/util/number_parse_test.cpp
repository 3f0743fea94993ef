/*
 * Checks the two number readers. ParseDecimalInt takes an optional sign and base-10 ASCII digits
 * that fit in int64. ParseDecimal takes a point or a single comma as the decimal mark and an
 * optional exponent. Both refuse base prefixes, spaces, stray characters and values out of range.
 */
#include "util/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace velto::util {
namespace {

// Leading zeros never switch the base: "018" would not be valid octal, yet it reads as 18.
TEST(ParseDecimalInt, DecimalWhateverTheDigitsLookLike) {
  // The int64 limits are exact edges: text one past either end is refused, not wrapped.
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"10", 10},
      {"010", 10},  // a leading zero is no octal
      {"018", 18},
      {"075", 75},
      {"0000", 0},
      {"+5", 5},
      {"-1", -1},
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0x12", std::nullopt},  // no base prefixes
      {"0X12", std::nullopt},
      {"0b1", std::nullopt},
      {"0o7", std::nullopt},
      {"17.5", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"１２", std::nullopt},  // full-width digits
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalInt(c.text), c.value) << '"' << c.text << '"';
}

// A comma counts just like a point, so text with both marks or with two of either is refused
// rather than read as thousands. "1,5e2" shows that the comma also works before an exponent.
TEST(ParseDecimal, PointOrCommaNeverHexNorThousands) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"114.25", 114.25},
      {"-58.45", -58.45},
      {"-58,45", -58.45},  // a decimal comma
      {"114,25", 114.25},
      {"+30.5", 30.5},
      {"030.5", 30.5},
      {"7", 7},
      {"1e-3", 0.001},
      {"1,5e2", 150},
      {"1,234.5", std::nullopt},  // never thousands
      {"1,2,3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x12", std::nullopt},
      {"0x1p3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12°", std::nullopt},
      {"1e999", std::nullopt},  // out of range
  };
  // Comparing optionals checks both presence and the exact double, and each failure prints its
  // text.
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
  // Read as before; the settings' checks refuse them.
  EXPECT_TRUE(std::isinf(*ParseDecimal("inf")));
  EXPECT_TRUE(std::isnan(*ParseDecimal("nan")));
}

}  // namespace
}  // namespace velto::util
