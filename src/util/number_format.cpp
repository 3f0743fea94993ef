/*
 * Formats numbers as text: FormatFloat rebuilds std::to_chars' shortest scientific digits into
 * plain or exponent form, and FormatBytes scales a byte count into B, KB, MB or GB.
 */
#include "util/number_format.h"

#include <cstdio>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velto::util {

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);

  // The digits and the decimal exponent are split out: "-1.2345e+02" gives digits 12345 and
  // exponent 2.
  bool negative = sci[0] == '-';
  std::string body = negative ? sci.substr(1) : sci;
  auto epos = body.find('e');
  std::string mantissa = body.substr(0, epos);
  int exponent = std::atoi(body.c_str() + epos + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    int mag = std::abs(exponent);
    if (mag < 10) out += "0";
    out += std::to_string(mag);
    return out;
  }
  if (exponent < 0) {
    // Exponent -3 with digits 25 gives 0.0025: -exponent-1 zeros come between the point and the
    // digits.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  size_t intLen = static_cast<size_t>(exponent) + 1;
  // Exponent 5 with digits 12 pads to 120000; exponent 2 with digits 12345 gives 123.45.
  if (digits.size() <= intLen) {
    out += digits + std::string(intLen - digits.size(), '0');
  } else {
    out += digits.substr(0, intLen) + "." + digits.substr(intLen);
  }
  return out;
}

std::string FormatBytes(int64_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  // Negative counts are all below 1024 and print as plain bytes.
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < (int64_t{1} << 20)) {
    std::snprintf(text, sizeof text, "%.1f KB", b / 1024);
  } else if (bytes < (int64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.1f MB", b / (1 << 20));
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", b / (1 << 30));
  }
  return text;
}

}  // namespace velto::util
