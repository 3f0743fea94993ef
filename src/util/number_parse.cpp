/*
 * Parses decimal text strictly: the whole text must be the number, with at most one leading sign,
 * and a value out of range is refused rather than clamped.
 */
#include "util/number_parse.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace velto::util {

std::optional<int64_t> ParseDecimalInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars would take a second sign; only digits may follow.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  // The magnitude is read unsigned so that -9223372036854775808, one past the int64 maximum, still
  // parses.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // Negating that magnitude as int64 would overflow, so the minimum is returned directly.
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<double> ParseDecimal(std::string_view text) {
  std::string s(text);
  // from_chars takes a leading '-' but no '+', so a '+' is dropped here, and a second sign after
  // it is refused.
  if (s.starts_with('+')) {
    s.erase(0, 1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  // One comma is read as the decimal point ("3,5" gives 3.5); a second comma or a comma together
  // with a point is refused.
  if (const size_t comma = s.find(','); comma != std::string::npos) {
    if (s.find(',', comma + 1) != std::string::npos || s.find('.') != std::string::npos)
      return std::nullopt;
    s[comma] = '.';
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace velto::util
