/*
 * Builds each entry's line and appends it through the logger's RotatingWriter. A failed write is
 * printed to standard error and not returned to the caller.
 */
#include "log/logger.h"

#include <chrono>
#include <cstdio>

namespace velto::log {

std::string FormatEntry(util::TimePoint t, std::string_view message) {
  std::string entry = util::FormatLocalDateTime(t);
  // The extra 2 bytes are for the TAB and the LF.
  entry.reserve(entry.size() + message.size() + 2);
  entry.push_back('\t');
  entry.append(message);
  entry.push_back('\n');
  return entry;
}

void Logger::Write(std::string_view message) {
  // One clock reading stamps both the entry and any error report.
  const auto now = std::chrono::system_clock::now();
  if (auto s = writer_.Write(FormatEntry(now, message)); !s) {
    std::string report =
        util::FormatLocalDateTime(now) + " write error: " + s.error().message() + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
  }
}

}  // namespace velto::log
