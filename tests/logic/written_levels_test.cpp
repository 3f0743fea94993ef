#include "logic/written_levels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::logic {
namespace {

// The levels written, their tile sides and what they are cut from, for a
// mosaic drawn at level 17 whose own lowest level is 14.
TEST(WrittenLevelsTest, SizeRangeAndTileZoomDecideTheLevelsAndTheirSources) {
  struct Case {
    const char* name;
    int64_t pixels, lowest, highest, tileZoom;
    std::vector<WrittenLevel> want;
    int64_t pyramidLowest;
  } cases[] = {
      {"default", 256, 0, 0, 0, {{14, 256, 14}, {15, 256, 15}, {16, 256, 16}, {17, 256, 17}}, 14},
      {"a range", 256, 15, 16, 0, {{15, 256, 15}, {16, 256, 16}}, 15},
      {"the top only", 256, 17, 0, 0, {{17, 256, 17}}, 17},
      {"TileZoom 2", 256, 0, 15, 2, {{14, 512, 15}, {15, 512, 16}}, 15},
      {"512", 512, 0, 0, 0, {{13, 512, 14}, {14, 512, 15}, {15, 512, 16}, {16, 512, 17}}, 14},
      {"512 in a range", 512, 15, 15, 0, {{15, 512, 16}}, 16},
      {"512 with TileZoom 3", 512, 16, 0, 3, {{16, 512, 17}}, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::TaskConfig settings;
    settings.OriginalLevel = 17;
    settings.TilePixels = c.pixels;
    settings.LowestLevel = c.lowest;
    settings.HighestLevel = c.highest;
    settings.TileZoom = c.tileZoom;
    auto got = WrittenLevelsOf(settings, 14);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(LowestPreTileLevel(settings, *got), c.pyramidLowest);
  }

  // A mosaic whose lowest level is 0: 512 px goes no lower.
  models::TaskConfig world;
  world.OriginalLevel = 2;
  world.TilePixels = 512;
  EXPECT_EQ(*WrittenLevelsOf(world, 0), (std::vector<WrittenLevel>{{0, 512, 1}, {1, 512, 2}}));
  // A hand-edited range beyond the top.
  world.HighestLevel = 2;
  EXPECT_EQ(WrittenLevelsOf(world, 0).error().message(), "最高级别 2 高于本地图的最高级别 1（可生成 0-1 级）");
}

}  // namespace
}  // namespace velto::logic
