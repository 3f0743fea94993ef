#include "logic/compress.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "log/log.h"
#include "logic/cut_lock.h"
#include "logic/progress.h"
#include "logic/progress_bands.h"
#include "stage_run.h"
#include "working_root.h"
#include "util/sys_file.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kTaskId = 9;

// A working root with task 9's folder and logging started there, and an
// output folder.
class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status s = home_.Enter();
    ASSERT_TRUE(s) << s.error().message();
    root_ = home_.path();
    fs::create_directories(root_ / "tasks" / std::to_string(kTaskId));
    out_ = (root_ / "out").string();
    fs::create_directories(out_);
    config_.Id = kTaskId;
    config_.OutputPath = out_;
    // The stage runs inside a cut, which holds the working root's lock
    // (without it the stage's records would read as an interrupted cut).
    auto lock = CutLock::TryAcquire(kTaskId);
    ASSERT_TRUE(lock) << lock.error().message();
    lock_.emplace(std::move(*lock));
    sink_ = &progress_.Stage(kCompressionBand);
  }
  void TearDown() override { lock_.reset(); }

  // The messages of the task's log, without their time and TAB.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    auto lines = LoadTaskLogLinesByID(kTaskId);
    if (!lines) return out;
    for (const auto& l : *lines) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }

  std::optional<models::TaskProgress> Progress() {
    if (!fs::exists(root_ / "tasks" / std::to_string(kTaskId) / "progress.json"))
      return std::nullopt;
    auto p = LoadTaskProgressByID(kTaskId);
    if (!p) return std::nullopt;
    return *p;
  }

  testutil::WorkingRoot home_;
  fs::path root_;
  std::string out_;
  models::TaskConfig config_;
  std::optional<CutLock> lock_;
  const util::TimePoint start_ = std::chrono::system_clock::now();
  // The records the cut job writes for the stage's band.
  CutProgress progress_{kTaskId, start_};
  ProgressSink* sink_ = nullptr;  // the band, begun once the root is in place
};

// A record of tiles put into a sink: `palette` and `plain` tiles of each
// level.
SinkRecord RecordOf(const std::vector<std::tuple<int64_t, int64_t, int64_t>>& levels) {
  SinkRecord record;
  for (const auto& [z, palette, plain] : levels) {
    SinkLevel& level = record.Levels[z];
    level.Kinds[static_cast<size_t>(TileKind::kPalettePng)] = palette;
    level.Kinds[static_cast<size_t>(TileKind::kPng)] = plain;
    level.Tiles = palette + plain;
    level.Bytes = level.Tiles * 100;
    record.Tiles += level.Tiles;
    record.Bytes += level.Bytes;
  }
  return record;
}

// Levels are taken in level order (10 after 9), each with how many of its
// tiles stayed as they were; the count and the band's records come from the
// record; a stop ends the stage.
TEST_F(CompressTest, StockTakenFromTheRecordInLevelOrder) {
  const SinkRecord record = RecordOf({{2, 1, 1}, {9, 1, 0}, {10, 2, 0}, {11, 0, 0}});
  auto stock = CountCompressedTiles(testutil::StageRun(config_, sink_), record);
  ASSERT_TRUE(stock) << stock.error().message();
  EXPECT_EQ(*stock, 5);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "压缩切片 第 2 级，2 个文件",
                               "其中 1 个文件无法在质量要求内压缩，已保留原图",
                               "压缩切片 第 9 级，1 个文件", "压缩切片 第 10 级，2 个文件",
                               "总切片数: 5"}));
  auto p = Progress();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Percent, 90);
  EXPECT_EQ(p->Done, 5);
  EXPECT_EQ(p->Total, 5);

  EXPECT_EQ(CountTiles(testutil::StageRun(config_), record), 5);
  EXPECT_EQ(LogMessages().back(), "总切片数: 5");

  std::stop_source stop;
  stop.request_stop();
  auto stopped = CountCompressedTiles(testutil::StageRun(config_, sink_, stop.get_token()), record);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().IsStopped());
  EXPECT_EQ(stopped.error().message(), "切图已停止");
}

TEST_F(CompressTest, NothingToCount) {
  auto stock = CountCompressedTiles(testutil::StageRun(config_, sink_), SinkRecord{});
  ASSERT_TRUE(stock) << stock.error().message();
  EXPECT_EQ(*stock, 0);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"总切片数: 0"});
}

}  // namespace
}  // namespace velto::logic
