// What a cut needs on its disks, and the refusal of one that plainly cannot
// fit, with the disks' free space made up for the test.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "logic/space_check.h"

namespace velto::logic {
namespace {

TEST(SpaceCheckTest, EstimateCountsPreTilesAndStoredTiles) {
  // One image of 2500 x 1800 at level 18: pre-tile grids of 3 x 2, 2 x 1,
  // 1 x 1 and 1 x 1 down to level 15.
  models::TaskConfig settings;
  settings.OriginalLevel = 18;
  CutPlan plan;
  plan.Grid.MaxRow = 1;
  plan.Grid.MaxCol = 1;
  plan.Grid.Images["1-1"] = models::ImageInfo{"1-1.png", "/src/1-1.png", 1, 1, 2500, 1800};
  const uint64_t preTiles = 10 * (16 + 1000 * 1000 * 4);
  const uint64_t stored = 3 * (2500 * 1800 + 1250 * 900 + 625 * 450 + 312 * 225);

  auto folder = EstimateSpace(settings, plan);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->CacheBytes, preTiles);
  EXPECT_EQ(folder->OutputBytes, stored);

  settings.OutputFormat = models::kOutputMbtiles;  // tiles in the cache, then the archive
  auto archive = EstimateSpace(settings, plan);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->CacheBytes, preTiles + stored);
  EXPECT_EQ(archive->OutputBytes, stored);

  settings.OutputFormat = models::kOutputFolder;
  settings.Compress = true;  // cannot be foretold
  EXPECT_EQ(EstimateSpace(settings, plan)->OutputBytes, 0u);
}

TEST(SpaceCheckTest, RefusesOnlyWhatPlainlyCannotFit) {
  struct Case {
    const char* what;
    SpaceNeed need;
    PresentBytes present;
    DiskSpace cache, output;
    bool outputReadable;
    std::string message;  // "" accepted
  } cases[] = {
      {"both fit", {100, 100}, {}, {150, 1}, {150, 2}, true, ""},
      {"the cache's disk is short", {200, 10}, {}, {150, 1}, {1000, 2}, true,
       "磁盘空间不足：缓存文件夹 /c 需要约 200 B，可用 150 B"},
      {"the output's disk is short", {10, 200}, {}, {1000, 1}, {150, 2}, true,
       "磁盘空间不足：输出文件夹 /o 需要约 200 B，可用 150 B"},
      {"one disk for both adds them up", {100, 100}, {}, {150, 1}, {150, 1}, true,
       "磁盘空间不足：输出文件夹 /o 和缓存文件夹 /c 在同一磁盘上，共需要约 200 B，可用 150 B"},
      {"what a resumed cut wrote is there already", {200, 10}, {100, 0}, {150, 1}, {150, 2}, true, ""},
      {"a disk that cannot be read is not held against the cut", {10, 900}, {}, {150, 1}, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskSpaceOf disk = [&](const std::string& folder) -> Result<DiskSpace> {
      if (folder == "/c") return c.cache;
      if (!c.outputReadable) return Fail("statvfs /o: Permission denied");
      return c.output;
    };
    Status st = CheckSpace(c.need, c.present, "/c", "/o", disk);
    if (c.message.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace velto::logic
