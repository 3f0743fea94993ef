// Text forms of clock readings shared by the logs and the progress record.
// Local forms follow the process's time zone (TZ). Pure functions, any
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velto::util {

using TimePoint = std::chrono::system_clock::time_point;

// "2026-04-10 15:46:06": local date and time, 24-hour clock, 19 characters.
std::string FormatLocalDateTime(TimePoint t);

// "2026-04-10": local date.
std::string FormatLocalDate(TimePoint t);

// RFC 3339 in local time with the zone offset ("Z" when it is zero) and up
// to nine fraction digits, trailing zeros dropped:
// 2026-04-10T15:46:06.3463468+08:00. nullopt stands for the unset time and
// gives 0001-01-01T00:00:00Z.
std::string FormatRFC3339Nano(std::optional<TimePoint> t);

// Reads an RFC 3339 time (fraction optional, zone "Z" or ±hh:mm). The
// instant 0001-01-01T00:00:00Z reads as nullopt (the unset time). Fails for
// malformed text and for instants the clock type cannot hold (before 1678
// or after 2261).
Result<std::optional<TimePoint>> ParseRFC3339(std::string_view text);

}  // namespace velto::util
