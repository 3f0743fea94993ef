// Numbers as people type them (the command line's options): decimal only,
// whatever the digits look like. Unlike the INI reader's integers, a leading
// zero is no octal ("010" is 10, "018" is 18) and no base prefix ("0x12",
// "0b1", "0o7") is read. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::util {

// An optional sign ("+" or "-"), then one or more ASCII digits, nothing
// else (no spaces, no point, no exponent); nullopt otherwise and beyond
// 64 bits.
std::optional<int64_t> ParseDecimalInt(std::string_view text);

// A decimal number: an optional sign, digits with an optional point or
// decimal comma ("-58.45", "-58,45"), an optional exponent ("1e-3"), and
// the words "inf" and "nan" as std::from_chars reads them (the settings'
// checks refuse those). A comma is the decimal point only in a text with
// no point and no other comma, so "1,234.5" and "1,2,3" are refused, never
// read as thousands. No hex, no spaces, nothing after the number.
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace velto::util
