/*
 * Checks DetailLine, which turns a task's progress record into a one-line status text, against a
 * table of cases. The cases cover each step listed, an unknown time left, a resumed run, and
 * records that must produce no line at all.
 */
#include "app/cut_stream.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

using models::CutStep;

// The command line's detail line says what the page's says, step by step:
// the step's number and units from the one table of the steps, the time
// left as the record hands it out.
TEST(CutStreamTest, DetailLineOfEveryStep) {
  // Builds a record at the given step with 1234 of 5496 units done. The default 72000 ms elapsed
  // reads as 1分12秒 and 40000 ms left reads as 40秒. An EtaMs of -1 drops the time-left part.
  // EarlierMs of 40000 adds （含之前 40秒）, while 999 ms adds nothing.
  auto at = [](CutStep step, int64_t etaMs = 40000, int64_t elapsedMs = 72000, int64_t earlierMs = 0) {
    return models::TaskProgress{.Step = step, .Done = 1234, .Total = 5496, .ElapsedMs = elapsedMs,
                                .EtaMs = etaMs, .EarlierMs = earlierMs};
  };
  // Each case pairs a label with a record and the exact line expected. An empty expected line
  // means the record yields no detail line.
  struct Case {
    const char* what;
    models::TaskProgress record;
    const char* line;
  } cases[] = {
      {"the example", at(CutStep::kCutting), "第 4/7 步 · 切片位置 1234/5496 · 已用 1分12秒 · 预计剩余 40秒"},
      {"starting counts no units", at(CutStep::kStarting), "第 1/7 步 · 已用 1分12秒 · 预计剩余 40秒"},
      {"row sampling", at(CutStep::kRowSampling), "第 2/7 步 · 预切片 1234/5496 · 已用 1分12秒 · 预计剩余 40秒"},
      {"downscaling", at(CutStep::kDownscaling), "第 3/7 步 · 预切片 1234/5496 · 已用 1分12秒 · 预计剩余 40秒"},
      {"compressing", at(CutStep::kCompressing), "第 5/7 步 · 切片 1234/5496 · 已用 1分12秒 · 预计剩余 40秒"},
      {"compression skipped", at(CutStep::kCompressionSkipped), "第 5/7 步 · 已用 1分12秒 · 预计剩余 40秒"},
      {"packing", at(CutStep::kPacking), "第 6/7 步 · 切片 1234/5496 · 已用 1分12秒 · 预计剩余 40秒"},
      {"the time left as given", at(CutStep::kCutting, 1000),
       "第 4/7 步 · 切片位置 1234/5496 · 已用 1分12秒 · 预计剩余 1秒"},
      {"the time left not known", at(CutStep::kCutting, -1),
       "第 4/7 步 · 切片位置 1234/5496 · 已用 1分12秒"},
      {"a resumed cut", at(CutStep::kCompressing, 40000, 65000, 40000),
       "第 5/7 步 · 切片 1234/5496 · 已用 1分5秒（含之前 40秒） · 预计剩余 40秒"},
      {"earlier runs under a second", at(CutStep::kCutting, 40000, 5000, 999),
       "第 4/7 步 · 切片位置 1234/5496 · 已用 5秒 · 预计剩余 40秒"},
      {"stopped", at(CutStep::kStopped), ""},
      {"done", at(CutStep::kDone), ""},
      {"failed", at(CutStep::kError), ""},
      {"a step of a newer version", at(CutStep::kUnknown), ""},
      {"no record", {}, ""},
  };
  // The label goes into the failure message so that a mismatch names its case. EXPECT_EQ lets the
  // loop go on and check the rest.
  for (const Case& c : cases) EXPECT_EQ(DetailLine(c.record), c.line) << c.what;
}

}  // namespace
}  // namespace velto::app
