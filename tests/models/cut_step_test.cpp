#include "models/cut_step.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velto::models {
namespace {

// The names of every step, as records of every version store them and the
// page and the command line show them: the labels are the stored `step`
// of old and new records byte for byte, the codes what `stepCode` holds.
TEST(CutStepNames, TableOfEveryStep) {
  struct Case {
    CutStep step;
    std::string label, code;
    int number;
    std::string unit;
  } cases[] = {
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
  };
  std::set<std::string> codes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(CutStepLabel(c.step), c.label);
    EXPECT_EQ(CutStepCode(c.step), c.code);
    EXPECT_EQ(CutStepNumber(c.step), c.number);
    EXPECT_EQ(CutStepUnit(c.step), c.unit);
    EXPECT_LE(CutStepNumber(c.step), kCutStepCount);
    EXPECT_TRUE(codes.insert(c.code).second) << "two steps share a code";
    for (char ch : c.code) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) << c.code;
    // A step reads back from what a record stores of it; kNone and
    // kUnknown have no code of their own to be read by.
    const bool named = c.step != CutStep::kNone && c.step != CutStep::kUnknown;
    EXPECT_EQ(CutStepFromCode(c.code), named ? std::optional(c.step) : std::nullopt);
    if (c.step != CutStep::kUnknown) {
      EXPECT_EQ(CutStepFromLabel(c.label), c.step);
    }
  }
}

TEST(CutStepNames, TextsOfNoStep) {
  for (const char* code : {"Cutting", "cutting ", "切片中", "none"})
    EXPECT_EQ(CutStepFromCode(code), std::nullopt) << code;
  for (const char* label : {"cutting", "切片中 ", "准备中", "unknown"})
    EXPECT_EQ(CutStepFromLabel(label), CutStep::kUnknown) << label;
}

}  // namespace
}  // namespace velto::models
