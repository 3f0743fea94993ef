/*
 * Implements the calendar functions on POSIX with gmtime_r and localtime_r, which fill a tm owned
 * by the caller.
 */
#include "util/calendar.h"

namespace velto::util {

std::tm UtcCalendar(std::time_t t) {
  std::tm out{};
  ::gmtime_r(&t, &out);
  return out;
}

std::tm LocalCalendar(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

long LocalUtcOffset(std::time_t t) { return LocalCalendar(t).tm_gmtoff; }

}  // namespace velto::util
