// Placeholder until the logging package lands: entries go to the console.
#include "loger/loger.h"

#include "util/console.h"

namespace velto::loger {

void Init() {}
void Info(int64_t, std::string_view message, const std::vector<std::string>& lines, bool toConsole,
          bool) {
  if (!toConsole) return;
  util::ConsoleLine(message);
  for (const auto& l : lines) util::ConsoleLine(l);
}
void Error(int64_t, std::string_view message, const std::vector<std::string>&, bool toConsole,
           bool) {
  if (toConsole) util::ConsoleLine(message);
}
void CloseTaskLogger(int64_t) {}
void ResetTaskLogger(int64_t) {}

}  // namespace velto::loger
