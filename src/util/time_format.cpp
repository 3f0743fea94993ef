/*
 * Turns system clock readings into local date and time text, and reads RFC 3339 text back into
 * them. ToLocal splits an instant into whole seconds (floored) and the nanoseconds within that
 * second, then asks the calendar helpers for the local fields and the zone offset of those
 * seconds; every formatter starts from its result. ParseRFC3339 checks the fixed-width fields with
 * Digits, reads an optional fraction and the zone, and builds the instant from a civil date. The
 * unset-time text maps to nullopt, so it round-trips with FormatRFC3339Nano.
 */
#include "util/time_format.h"
#include "util/calendar.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

namespace velto::util {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

struct LocalParts {
  long utcOffset = 0;  // seconds east of UTC
  std::tm tm{};
  int64_t nanos = 0;  // 0..999999999 within the second
};

LocalParts ToLocal(TimePoint t) {
  auto ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t rem = ns % 1'000'000'000;
  // Truncating division leaves a negative remainder for instants before the epoch; shifting it
  // keeps nanos in 0..999999999, e.g. ns = -1 gives secs = -1 and rem = 999999999.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  LocalParts p;
  std::time_t tt = static_cast<std::time_t>(secs);
  p.tm = LocalCalendar(tt);
  p.utcOffset = LocalUtcOffset(tt);
  p.nanos = rem;
  return p;
}

// Reads exactly count decimal digits from pos into out, failing when the text is too short or any
// character is not a digit, so signs and spaces are rejected.
bool Digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatLocalDateTime(TimePoint t) {
  const std::tm& tm = ToLocal(t).tm;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string FormatLocalDate(TimePoint t) {
  const std::tm& tm = ToLocal(t).tm;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string FormatRFC3339Nano(std::optional<TimePoint> t) {
  if (!t) return "0001-01-01T00:00:00Z";
  LocalParts p = ToLocal(*t);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900,
                p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  std::string out = buf;
  if (p.nanos != 0) {
    char frac[16];
    // Nine zero-padded digits, then trailing zeros dropped: 346346800 nanoseconds becomes
    // .3463468.
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(p.nanos));
    std::string f = frac;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  long offset = p.utcOffset;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  long mag = offset < 0 ? -offset : offset;
  // Seconds east of UTC become ±hh:mm, e.g. -19800 gives -05:30.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, mag / 3600, (mag / 60) % 60);
  return out + buf;
}

Result<std::optional<TimePoint>> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail("cannot parse \"" + std::string(s) + "\" as RFC 3339 time"); };
  int year, month, day, hour, minute, second;
  // Digits guards its own length, and the size check runs before any fixed index is read, so short
  // text fails instead of reading past the end.
  if (!Digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s[7] != '-' || !Digits(s, 8, 2, day) || s[10] != 'T' || !Digits(s, 11, 2, hour) ||
      s[13] != ':' || !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second))
    return bad();
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    size_t start = ++pos;
    // Each digit weighs a tenth of the one before, so .346 gives 346000000; past the ninth digit
    // scale is zero, and further digits are consumed but add nothing.
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int offsetSecs = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The pos + 3 check keeps the colon's index inside the text; the offset must be exactly
    // ±hh:mm.
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offsetSecs = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return bad();

  int64_t days = sys_days(ymd).time_since_epoch().count();
  // The local reading minus the offset gives UTC seconds: 1970-01-02T00:00:00+01:00 is 86400 -
  // 3600 = 82800.
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offsetSecs;
  constexpr int64_t kZeroTime = -62135596800;  // 0001-01-01T00:00:00Z
  if (secs == kZeroTime && nanos == 0) return std::optional<TimePoint>();
  // Bounds the seconds so that secs * 1000000000 + nanos stays inside int64_t before the
  // nanosecond duration is built.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (secs > kLimit || secs < -kLimit)
    return Fail("time \"" + std::string(s) + "\" is out of range");
  auto since = duration_cast<TimePoint::duration>(nanoseconds(secs * 1'000'000'000 + nanos));
  return std::optional<TimePoint>(TimePoint(since));
}

}  // namespace velto::util
