/*
 * Answers every name of a cut step from one constant table indexed by the enum's value; a
 * compile-time check keeps the table and the enum in step. The reverse lookups scan the same
 * table.
 */
#include "models/cut_step.h"

#include <array>

namespace velto::models {
namespace {

struct StepNames {
  CutStep step;
  std::string_view label;
  std::string_view code;
  int number;
  std::string_view unit;
};

// The one table of the steps' names, in the order of the enum.
constexpr std::array<StepNames, 12> kSteps{{
    {CutStep::kNone, "", "", 0, ""},
    {CutStep::kStarting, "开始切图", "starting", 1, ""},
    {CutStep::kRowSampling, "横向采样中", "rowSampling", 2, "预切片"},
    {CutStep::kDownscaling, "向下采样中", "downscaling", 3, "预切片"},
    {CutStep::kCutting, "切片中", "cutting", 4, "切片位置"},
    {CutStep::kCompressing, "压缩切片中", "compressing", 5, "切片"},
    {CutStep::kCompressionSkipped, "已跳过切片压缩", "compressionSkipped", 5, ""},
    {CutStep::kPacking, "打包切片中", "packing", 6, "切片"},
    {CutStep::kDone, "已完成", "done", 0, ""},
    {CutStep::kStopped, "已停止", "stopped", 0, ""},
    {CutStep::kError, "error", "error", 0, ""},
    {CutStep::kUnknown, "", "unknown", 0, ""},
}};

// Read by the static_assert below: an enum value added without its row, or a row out of place,
// stops the build instead of shifting every name by one.
constexpr bool InEnumOrder() {
  for (size_t i = 0; i < kSteps.size(); ++i)
    if (static_cast<size_t>(kSteps[i].step) != i) return false;
  return true;
}
static_assert(InEnumOrder(), "kSteps lists the steps in the order of CutStep");

const StepNames& Names(CutStep step) {
  const auto i = static_cast<size_t>(step);
  // A value outside the table, such as one cast from a stray integer, reads as kUnknown.
  return i < kSteps.size() ? kSteps[i] : kSteps[static_cast<size_t>(CutStep::kUnknown)];
}

}  // namespace

std::string_view CutStepLabel(CutStep step) { return Names(step).label; }
std::string_view CutStepCode(CutStep step) { return Names(step).code; }
int CutStepNumber(CutStep step) { return Names(step).number; }
std::string_view CutStepUnit(CutStep step) { return Names(step).unit; }

std::optional<CutStep> CutStepFromCode(std::string_view code) {
  if (code.empty()) return std::nullopt;
  for (const StepNames& s : kSteps)
    if (s.code == code && s.step != CutStep::kUnknown) return s.step;
  return std::nullopt;
}

CutStep CutStepFromLabel(std::string_view label) {
  for (const StepNames& s : kSteps)
    if (s.label == label && s.step != CutStep::kUnknown) return s.step;
  return CutStep::kUnknown;
}

}  // namespace velto::models
