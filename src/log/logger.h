// One log: entries in the line form over a rotating writer.
//
// Line form, the same for every level and both kinds of log: the entry's
// local time "yyyy-mm-dd hh:mm:ss" (19 characters), a TAB, the message
// exactly as passed (a line break in it passes through), LF. Nothing else.
// A failed write is reported on standard error with the entry's time and
// the error; only that entry is lost. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log/rotating_writer.h"
#include "util/time_format.h"

namespace velto::log {

// The bytes of one entry.
std::string FormatEntry(util::TimePoint t, std::string_view message);

class Logger {
 public:
  explicit Logger(std::string path, int64_t maxBytes = RotatingWriter::kDefaultMaxBytes)
      : writer_(std::move(path), maxBytes) {}

  // Writes one entry stamped with the current time.
  void Write(std::string_view message);

  RotatingWriter& writer() { return writer_; }

 private:
  RotatingWriter writer_;
};

}  // namespace velto::log
