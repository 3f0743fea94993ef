#include "logic/downscale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "logic/cut_journal.h"
#include "pretile_test_util.h"
#include "stage_run.h"

namespace velto::logic {
namespace {

using testutil::kClear;
using testutil::PixelAt;
using testutil::Rgba;

class DownscaleTest : public testutil::PretileTest {
 protected:
  // A task whose top level `top` has a maxRow x maxCol grid of pre-tiles.
  models::TaskConfig Task(int64_t top, int64_t minLevel, int64_t maxRow, int64_t maxCol) {
    models::TaskConfig t;
    t.Id = kTaskId;
    t.OriginalLevel = top;
    t.MinLevel = minLevel;
    t.PreCutSize = 1000;
    t.CachePath = cache();
    t.PreLevelTilesInfo.emplace();
    (*t.PreLevelTilesInfo)[top] = models::PreTilesInfo{top, maxRow, maxCol, 0, maxCol * 1000,
                                                       maxRow * 1000};
    return t;
  }

  // Runs the stage on `task` as the cut job does: the table it returns
  // becomes the record's.
  static Status Downscale(models::TaskConfig& task) {
    auto table = DownscalePreTiles(testutil::StageRun(task));
    if (!table) return Fail(table.error());
    task.PreLevelTilesInfo = *table;
    return Ok();
  }
};

// Every pixel of `tile` in [x0, x1) x [y0, y1) must be `want`.
void ExpectArea(const imaging::Raster& tile, int x0, int y0, int x1, int y1, Rgba want) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (PixelAt(tile, x, y) != want) {
        const Rgba got = PixelAt(tile, x, y);
        ADD_FAILURE() << "at (" << x << "," << y << ") got " << +got[0] << "," << +got[1] << ","
                      << +got[2] << "," << +got[3] << " want " << +want[0] << "," << +want[1]
                      << "," << +want[2] << "," << +want[3];
        return;
      }
}

Rgba Solid(int row, int col) {
  return {static_cast<uint8_t>(row * 40), static_cast<uint8_t>(col * 40), 100, 255};
}

TEST_F(DownscaleTest, ThreeByFiveGridHalvesIntoTwoByThree) {
  auto task = Task(18, 17, 3, 5);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 5; ++c)
      testutil::WritePreTileFile(preTile(18, r, c), 1000, 1000, [&](int, int) { return Solid(r, c); });

  auto done = Downscale(task);
  ASSERT_TRUE(done) << done.error().message();

  EXPECT_EQ(task.PreLevelTilesInfo->at(17), (models::PreTilesInfo{17, 2, 3, 0, 0, 0}));
  EXPECT_EQ(task.PreLevelTilesInfo->size(), 2u);
  EXPECT_EQ(LevelFiles(17), (std::vector<std::string>{"1-1.vpt", "1-2.vpt", "1-3.vpt", "2-1.vpt",
                                                      "2-2.vpt", "2-3.vpt"}));
  // Column offset i is x, row offset j is y; quarters beyond the grid
  // above (row 4, column 6) stay transparent.
  for (int R = 1; R <= 2; ++R) {
    for (int C = 1; C <= 3; ++C) {
      SCOPED_TRACE("target " + std::to_string(R) + "-" + std::to_string(C));
      const imaging::Raster tile = testutil::ReadPreTileFile(preTile(17, R, C));
      ASSERT_EQ(tile.width(), 1000);
      ASSERT_EQ(tile.height(), 1000);
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
          const int r = 2 * R - 1 + j;
          const int c = 2 * C - 1 + i;
          ExpectArea(tile, i * 500, j * 500, (i + 1) * 500, (j + 1) * 500,
                     r <= 3 && c <= 5 ? Solid(r, c) : kClear);
        }
      }
    }
  }
}

TEST_F(DownscaleTest, BuildsEachLevelInTurnDownToTheLowest) {
  const auto pattern = [](int x, int y) {
    return Rgba{static_cast<uint8_t>(x * 7 % 256), static_cast<uint8_t>(y * 3 % 256),
                static_cast<uint8_t>((x ^ y) % 256), 255};
  };
  auto task = Task(18, 15, 1, 1);
  testutil::WritePreTileFile(preTile(18, 1, 1), 1000, 1000, pattern);

  auto done = Downscale(task);
  ASSERT_TRUE(done) << done.error().message();

  ASSERT_EQ(task.PreLevelTilesInfo->size(), 4u);
  for (int64_t level = 15; level <= 17; ++level)
    EXPECT_EQ(task.PreLevelTilesInfo->at(level), (models::PreTilesInfo{level, 1, 1, 0, 0, 0}));
  EXPECT_EQ(TaskLog(), (std::vector<std::string>{
                           "开始向下采样，目标级别：18", "18级的采样已完成",
                           "开始向下采样，目标级别：17", "17级的采样已完成",
                           "开始向下采样，目标级别：16", "16级的采样已完成", "全部向下采样完成"}));

  // Each level's one pre-tile holds the whole pre-tile above, halved, in
  // its top-left quarter; the other three quarters are transparent.
  imaging::Raster above = testutil::ReadPreTileFile(preTile(18, 1, 1));
  for (int64_t level = 17; level >= 15; --level) {
    SCOPED_TRACE("level " + std::to_string(level));
    auto want = ResizeImage(std::as_const(above).view(), 500, 500);
    ASSERT_TRUE(want);
    const imaging::Raster tile = testutil::ReadPreTileFile(preTile(level, 1, 1));
    ASSERT_EQ(tile.width(), 1000);
    ASSERT_EQ(tile.height(), 1000);
    for (int y = 0; y < 500; ++y)
      for (int x = 0; x < 500; ++x) ASSERT_EQ(PixelAt(tile, x, y), PixelAt(*want, x, y));
    ExpectArea(tile, 500, 0, 1000, 1000, kClear);
    ExpectArea(tile, 0, 500, 500, 1000, kClear);
    above = testutil::ReadPreTileFile(preTile(level, 1, 1));
  }
}

// Levels the journal names as built are reused, and split the levels still
// to be made into passes of their own: the one below is made from the
// reused level as the cache holds it. Progress counts the reused levels
// too, and every level made is recorded.
TEST_F(DownscaleTest, JournalLevelsSplitTheBuildIntoPasses) {
  auto task = Task(18, 14, 2, 2);
  task.PreCutSize = 8;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c)
      testutil::WritePreTileFile(preTile(18, r, c), 8, 8, [&](int, int) { return Solid(r, c); });
  // Level 16 as a stopped cut left it, with pixels of its own.
  const Rgba marked = {1, 2, 3, 255};
  testutil::WritePreTileFile(preTile(16, 1, 1), 8, 8, [&](int, int) { return marked; });
  const std::string kept = testutil::ReadText(preTile(16, 1, 1));
  std::string why;
  CutJournal journal = CutJournal::Open(cache(), "fingerprint", &why);
  ASSERT_TRUE(journal.MarkLevelBuilt(16));

  struct Sink : ProgressSink {
    std::vector<std::pair<int64_t, int64_t>> reports;
    void Report(int64_t done, int64_t total) override { reports.push_back({done, total}); }
  } sink;
  testutil::StageRun run(task, &sink);
  StageContext ctx = run;
  ctx.journal = &journal;
  auto table = DownscalePreTiles(ctx);
  ASSERT_TRUE(table) << table.error().message();

  EXPECT_EQ(TaskLog(), (std::vector<std::string>{
                           "开始向下采样，目标级别：18", "18级的采样已完成",
                           "复用上次的预切片：第 16 级，1 张",
                           "开始向下采样，目标级别：16", "16级的采样已完成",
                           "开始向下采样，目标级别：15", "15级的采样已完成", "全部向下采样完成"}));
  EXPECT_EQ(table->size(), 5u);
  EXPECT_EQ(journal.LevelsBuilt(), (std::set<int64_t>{14, 15, 16, 17}));
  EXPECT_EQ(testutil::ReadText(preTile(16, 1, 1)), kept);
  // Level 17 from level 18; level 15 from the level 16 kept.
  const imaging::Raster top = testutil::ReadPreTileFile(preTile(17, 1, 1));
  ExpectArea(top, 0, 0, 4, 4, Solid(1, 1));
  ExpectArea(top, 4, 4, 8, 8, Solid(2, 2));
  const imaging::Raster low = testutil::ReadPreTileFile(preTile(15, 1, 1));
  ExpectArea(low, 0, 0, 4, 4, marked);
  ExpectArea(low, 4, 0, 8, 8, kClear);
  ExpectArea(low, 0, 4, 4, 8, kClear);

  ASSERT_FALSE(sink.reports.empty());
  EXPECT_EQ(sink.reports.back(), (std::pair<int64_t, int64_t>{4, 4}));
  EXPECT_TRUE(std::is_sorted(sink.reports.begin(), sink.reports.end()));
}

// Levels row sampling made are taken as they are. When it made the whole
// pyramid each is only said to be done; when it made the level below the
// top, that level is told as one made here and the rest is made from it as
// the cache holds it.
TEST_F(DownscaleTest, LevelsRowSamplingMadeAreTakenAsTheyAre) {
  struct Case {
    const char* name;
    int64_t streamedTo;  // row sampling made the levels from 17 down to this one
    std::vector<std::string> log;
  } cases[] = {
      {"the whole pyramid", 15, {"18级的采样已完成", "17级的采样已完成", "16级的采样已完成", "全部向下采样完成"}},
      {"the level below the top", 17,
       {"开始向下采样，目标级别：18", "18级的采样已完成", "开始向下采样，目标级别：17",
        "17级的采样已完成", "开始向下采样，目标级别：16", "16级的采样已完成", "全部向下采样完成"}},
  };
  const Rgba marked = {1, 2, 3, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache());
    std::filesystem::remove_all(root() + "/logs");
    auto task = Task(18, 15, 1, 1);
    task.PreCutSize = 8;
    testutil::WritePreTileFile(preTile(18, 1, 1), 8, 8, [&](int, int) { return Solid(1, 1); });
    for (int64_t level = 17; level >= c.streamedTo; --level) {
      testutil::WritePreTileFile(preTile(level, 1, 1), 8, 8, [&](int, int) { return marked; });
      (*task.PreLevelTilesInfo)[level] = models::PreTilesInfo{.Level = level, .MaxRow = 1, .MaxCol = 1};
    }
    const std::string kept = testutil::ReadText(preTile(c.streamedTo, 1, 1));

    auto table = DownscalePreTiles(testutil::StageRun(task));
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->size(), 4u);
    EXPECT_EQ(TaskLog(), c.log);
    EXPECT_EQ(testutil::ReadText(preTile(c.streamedTo, 1, 1)), kept);
    // Level 16, made here or not, shows level 17 as the cache holds it.
    const imaging::Raster below = testutil::ReadPreTileFile(preTile(16, 1, 1));
    ExpectArea(below, 0, 0, 4, 4, marked);
    EXPECT_TRUE(std::filesystem::exists(preTile(15, 1, 1)));
  }
}

TEST_F(DownscaleTest, NothingBelowTheTopLevelOrNoRecordOfIt) {
  auto task = Task(18, 18, 1, 1);
  const auto table = task.PreLevelTilesInfo;
  ASSERT_TRUE(Downscale(task));
  EXPECT_EQ(task.PreLevelTilesInfo, table);
  EXPECT_FALSE(std::filesystem::exists(cache() + "/17"));
  EXPECT_EQ(TaskLog(), (std::vector<std::string>{"全部向下采样完成"}));

  task = Task(18, 16, 1, 1);
  task.PreLevelTilesInfo->clear();
  auto done = Downscale(task);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "获取级别 18 的信息失败: key对应的值不存在");
}

TEST_F(DownscaleTest, BrokenSourcePreTileFailsTheMerge) {
  const std::string garbage = "not a pre-tile at all";

  struct Case {
    const char* name;
    int row, col;          // the broken pre-tile of level 18 (grid 3 x 3)
    const char* target;    // the merge it belongs to, as (col,row)
    const char* stage;     // "打开图片" or "解码图片"
    std::string reason;    // the inner text
  };
  const std::string loop = preTile(18, 1, 3);
  const std::vector<Case> cases = {
      {"undecodable", 3, 1, "(1,2)", "解码图片", "pre-tile: not a pre-tile file"},
      {"a folder in its place", 2, 3, "(2,1)", "解码图片",
       "read " + preTile(18, 2, 3) + ": Is a directory"},
      {"a link to itself", 1, 3, "(2,1)", "打开图片",
       "open " + loop + ": Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache());
    auto task = Task(18, 16, 3, 3);
    for (int r = 1; r <= 3; ++r)
      for (int col = 1; col <= 3; ++col)
        if (r != c.row || col != c.col)
          testutil::WritePreTileFile(preTile(18, r, col), 1000, 1000, [&](int, int) { return Solid(r, col); });
    const std::string broken = preTile(18, c.row, c.col);
    if (c.stage == std::string("打开图片"))
      std::filesystem::create_symlink(broken, broken);
    else if (c.reason.starts_with("read "))
      std::filesystem::create_directory(broken);
    else
      testutil::WriteText(broken, garbage);

    auto done = Downscale(task);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), std::string("合并和缩放图像 ") + c.target + " 失败: " +
                                          c.stage + " " + broken + " 失败: " + c.reason);
    ASSERT_NE(done.error().cause(), nullptr);
    EXPECT_EQ(done.error().root().message(), c.reason);
    // The level in progress was begun; no level below it is started.
    EXPECT_TRUE(std::filesystem::exists(cache() + "/17"));
    EXPECT_FALSE(std::filesystem::exists(cache() + "/16"));
    EXPECT_EQ(TaskLog().back(), "开始向下采样，目标级别：18");
  }
}

TEST(ResizeImage, OpaqueResultIsFixedByTheArithmetic) {
  // Worked out by hand from the kernel: 4 -> 2 takes taps at distances
  // 0.25, 0.25, 0.75, 1.25 (weights 0.4642, 0.4642, 0.1409, -0.0693),
  // horizontally into 8-bit values, then vertically. Row 0's right pixel
  // overshoots 255 and is clamped.
  const std::vector<std::vector<Rgba>> source = {
      {{0, 0, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}, {100, 110, 120, 255}},
      {{200, 100, 0, 255}, {0, 100, 200, 255}, {50, 50, 50, 255}, {250, 0, 125, 255}},
      {{1, 2, 3, 255}, {255, 254, 253, 255}, {128, 64, 32, 255}, {16, 8, 4, 255}},
  };
  const auto image = testutil::MakeRaster(4, 4, [&](int x, int y) { return source[y][x]; });
  auto out = ResizeImage(image.view(), 2, 2);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->width(), 2);
  ASSERT_EQ(out->height(), 2);
  EXPECT_EQ(PixelAt(*out, 0, 0), (Rgba{23, 30, 34, 255}));
  EXPECT_EQ(PixelAt(*out, 1, 0), (Rgba{159, 153, 170, 255}));
  EXPECT_EQ(PixelAt(*out, 0, 1), (Rgba{104, 109, 105, 255}));
  EXPECT_EQ(PixelAt(*out, 1, 1), (Rgba{101, 43, 73, 255}));
}

TEST(ResizeImage, TransparentNeighbourDoesNotDarkenColour) {
  // Left half opaque colour, right half fully transparent black.
  const Rgba colour = {200, 30, 40, 255};
  const auto image =
      testutil::MakeRaster(24, 8, [&](int x, int) { return x < 12 ? colour : kClear; });
  auto out = ResizeImage(image.view(), 12, 4);
  ASSERT_TRUE(out) << out.error().message();
  // Outputs 0..2 reach only opaque samples; further right the kernel's
  // lobes reach into the transparent half, which only thins alpha.
  int translucent = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 12; ++x) {
      const Rgba got = PixelAt(*out, x, y);
      SCOPED_TRACE("x " + std::to_string(x));
      if (x < 3 || got[3] == 255) {
        EXPECT_EQ(got, colour);
      } else if (got[3] == 0) {
        EXPECT_EQ(got, kClear);
      } else if (got[3] >= 128) {
        ++translucent;
        // Only the rounding of an 8-bit premultiplied store may move it.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], colour[c], 2);
      }
    }
  }
  EXPECT_GT(translucent, 0);
  EXPECT_EQ(PixelAt(*out, 11, 0), kClear);
}

}  // namespace
}  // namespace velto::logic
