/*
 * Turns a hold's text into a StepHold: the part before '@' picks the step, which must exist and
 * not be step number 0, and the part after picks the unit count.
 */
#include "test_hold.h"

#include "util/number_parse.h"

namespace velto::testutil {

std::optional<StepHold> StepHold::Parse(std::string_view text) {
  const size_t at = text.find('@');
  const auto step = models::CutStepFromCode(text.substr(0, at));
  if (!step || models::CutStepNumber(*step) == 0) return std::nullopt;
  if (at == std::string_view::npos) return StepHold(*step, 1);
  const std::string_view when = text.substr(at + 1);
  if (when == "start") return StepHold(*step, 0);
  const auto count = util::ParseDecimalInt(when);
  // ParseDecimalInt accepts "+5", so a leading '+' is refused here; an empty count fails as no
  // number before front() is read.
  if (!count || *count < 0 || when.front() == '+') return std::nullopt;
  return StepHold(*step, *count);
}

}  // namespace velto::testutil
