// Broken-down calendar time of a moment, thread-safe on every system
// (gmtime_r/localtime_r on Linux, gmtime_s/localtime_s on Windows).
#pragma once

#include <ctime>

namespace velto::util {

std::tm UtcCalendar(std::time_t t);
// In the system's local time zone.
std::tm LocalCalendar(std::time_t t);
// The local time zone's offset from UTC at that moment, in seconds (east
// positive).
long LocalUtcOffset(std::time_t t);

}  // namespace velto::util
