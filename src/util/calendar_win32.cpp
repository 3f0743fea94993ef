#include "util/calendar.h"

namespace velto::util {

std::tm UtcCalendar(std::time_t t) {
  std::tm out{};
  ::gmtime_s(&out, &t);
  return out;
}

std::tm LocalCalendar(std::time_t t) {
  std::tm out{};
  ::localtime_s(&out, &t);
  return out;
}

long LocalUtcOffset(std::time_t t) {
  // The local calendar read back as if it were UTC, less the moment.
  std::tm local = LocalCalendar(t);
  return static_cast<long>(::_mkgmtime(&local) - t);
}

}  // namespace velto::util
