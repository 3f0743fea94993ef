#include "logic/progress_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "logic/progress.h"
#include "logic/progress_codec.h"
#include "util/fs.h"
#include "working_root.h"

namespace velto::logic {
namespace {

using models::CutStep;

// Within its band a stage's share of its units is the same share of the
// band, rounded down: whole, never down, never past the band's end.
TEST(ProgressBands, PercentFollowsTheShareOfUnitsDone) {
  struct Case {
    ProgressBand band;
    int64_t done, total, want;
  } cases[] = {
      {kRowSamplingBand, 0, 256, 20},     {kRowSamplingBand, 128, 256, 30},
      {kRowSamplingBand, 256, 256, 40},   {kDownscaleBand, 1, 3, 46},
      {kFinalCuttingBand, 1, 5496, 60},   {kFinalCuttingBand, 2748, 5496, 70},
      {kFinalCuttingBand, 5496, 5496, 80}, {kFinalCuttingBand, 9999, 5496, 80},
      {kCompressionBand, 1000, 1003, 89}, {kCompressionBand, 5, 0, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(models::CutStepCode(c.band.Step)) + " " + std::to_string(c.done) + "/" +
                 std::to_string(c.total));
    EXPECT_EQ(BandPercent(c.band, c.done, c.total), c.want);
  }
}

// A simulated cut: stages reporting units from several threads' worth of
// out-of-order counts, milestones between them. Every record written is a
// whole percent that never goes down, inside its stage's band, and the
// last one of a stage reaches the band's end.
TEST(ProgressBands, RecordsOfASimulatedCutRiseAndStayWhole) {
  testutil::WorkingRoot root;
  root.Point();
  std::filesystem::create_directories(root / "tasks/3");
  CutProgress progress(3, std::chrono::system_clock::now());
  std::mt19937 random(42);
  int64_t last = -1;
  auto read = [&]() -> models::TaskProgress {
    auto text = util::ReadRegularFile(root / "tasks/3/progress.json", 1 << 20);
    return text ? DecodeProgressFile(*text) : models::TaskProgress{};
  };
  progress.Milestone(CutStep::kStarting, 0);
  EXPECT_EQ(read().Percent, 0);
  for (const ProgressBand* band :
       {&kRowSamplingBand, &kDownscaleBand, &kFinalCuttingBand, &kCompressionBand}) {
    ProgressSink& sink = progress.Stage(*band);
    const int64_t total = 1 + static_cast<int64_t>(random() % 3000);
    std::vector<int64_t> reports;
    for (int64_t done = 0; done <= total; done += 1 + static_cast<int64_t>(random() % 40))
      reports.push_back(done);
    reports.push_back(total);
    // Workers report in an order close to, but not exactly, the count's.
    for (size_t i = 1; i + 1 < reports.size(); i += 2)
      if (random() % 3 == 0) std::swap(reports[i], reports[i + 1]);
    for (int64_t done : reports) {
      sink.Report(done, total);
      const models::TaskProgress record = read();
      SCOPED_TRACE(std::string(models::CutStepCode(band->Step)) + " " + std::to_string(done) + "/" +
                   std::to_string(total));
      EXPECT_EQ(record.Step, band->Step);
      EXPECT_EQ(record.Percent, static_cast<double>(static_cast<int64_t>(record.Percent)));
      EXPECT_GE(record.Percent, band->Start);
      EXPECT_LE(record.Percent, band->End);
      EXPECT_GE(static_cast<int64_t>(record.Percent), last);
      EXPECT_EQ(record.Total, total);
      last = static_cast<int64_t>(record.Percent);
    }
    EXPECT_EQ(read().Percent, band->End);
  }
  progress.Milestone(CutStep::kCompressing, 90, 77);
  progress.Finished(77, {});
  const models::TaskProgress done = read();
  EXPECT_EQ(done.Step, CutStep::kDone);
  EXPECT_EQ(done.Percent, 100);
  EXPECT_EQ(done.TileTotal, 77);
  EXPECT_EQ(done.EtaMs, 0);
  ASSERT_TRUE(done.Summary);
}

// A resumed cut's records count its earlier runs' time from the moment it
// is known, and name it; the summary's time is the whole too.
TEST(ProgressBands, AResumedCutsRecordsCountTheEarlierRuns) {
  testutil::WorkingRoot root;
  root.Point();
  std::filesystem::create_directories(root / "tasks/3");
  CutProgress progress(3, std::chrono::system_clock::now());
  auto read = [&]() -> models::TaskProgress {
    auto text = util::ReadRegularFile(root / "tasks/3/progress.json", 1 << 20);
    return text ? DecodeProgressFile(*text) : models::TaskProgress{};
  };
  progress.Milestone(CutStep::kStarting, 0);
  EXPECT_EQ(read().EarlierMs, 0);
  EXPECT_LT(read().ElapsedMs, 40000);

  progress.SetEarlierMs(40000);
  EXPECT_GE(progress.ElapsedMs(), 40000);
  progress.Stage(kFinalCuttingBand).Report(1, 4);
  models::TaskProgress record = read();
  EXPECT_EQ(record.EarlierMs, 40000);
  EXPECT_GE(record.ElapsedMs, 40000);
  progress.Stopped();
  record = read();
  EXPECT_EQ(record.Step, CutStep::kStopped);
  EXPECT_EQ(record.EarlierMs, 40000);
  EXPECT_GE(record.ElapsedMs, 40000);
}

}  // namespace
}  // namespace velto::logic
