/*
 * Turns a task's settings and the mosaic's lowest level into the list of levels a cut writes.
 * WrittenLevelsOf fixes the range and refuses ends outside the mosaic's levels, then asks
 * WrittenLevelAt how each level inside it is made. LowestPreTileLevel reads the lowest pre-tile
 * level off that list, which is where the downscale pyramid can stop.
 */
#include "logic/written_levels.h"

#include <algorithm>
#include <string>

namespace velto::logic {
namespace {

std::string Str(int64_t v) { return std::to_string(v); }

}  // namespace

WrittenLevel WrittenLevelAt(const models::TaskConfig& settings, int64_t z) {
  // With 512 px the side is fixed and TileZoom is not read: level z always comes from the
  // pre-tiles of z + 1, so z = 17 gives PreTileLevel 18.
  if (settings.TilePixels == 512) return WrittenLevel{.Level = z, .TileSize = 512, .PreTileLevel = z + 1};
  WrittenLevel level{.Level = z, .TileSize = 256, .PreTileLevel = z};
  if (settings.TileZoom <= 1) return level;
  const int64_t zoom = std::min(settings.TileZoom, kMaxTileZoom);
  // The pre-tile level is capped at OriginalLevel, and the outer max keeps it from falling below
  // z. For example, z = 15 with TileZoom 3 and OriginalLevel 18 gives min(17, 18) = 17.
  level.PreTileLevel = std::max(z, std::min(z + zoom - 1, settings.OriginalLevel));
  // The side doubles for each level between the pre-tiles and z, so 17 over 15 gives 256 << 2 =
  // 1024 px.
  level.TileSize = int64_t{256} << (level.PreTileLevel - z);
  return level;
}

Result<std::vector<WrittenLevel>> WrittenLevelsOf(const models::TaskConfig& settings,
                                                  int64_t mosaicLowest) {
  const bool large = settings.TilePixels == 512;
  // With 512 px both ends drop by one, and bottom is clamped at 0 and never above top. For
  // example, OriginalLevel 18 and mosaicLowest 10 give 9-17 for 512 px and 10-18 for 256 px.
  const int64_t top = large ? settings.OriginalLevel - 1 : settings.OriginalLevel;
  const int64_t bottom = std::min(top, std::max<int64_t>(large ? mosaicLowest - 1 : mosaicLowest, 0));
  const std::string levels = "（可生成 " + Str(bottom) + "-" + Str(top) + " 级）";
  // An end of 0 is unset, so only a set end is compared with the bottom.
  if (settings.LowestLevel != 0 && settings.LowestLevel < bottom)
    return Fail("最低级别 " + Str(settings.LowestLevel) + " 低于本地图的最低级别 " + Str(bottom) + levels);
  if (settings.HighestLevel != 0 && settings.HighestLevel < bottom)
    return Fail("最高级别 " + Str(settings.HighestLevel) + " 低于本地图的最低级别 " + Str(bottom) + levels);
  if (settings.LowestLevel > top)
    return Fail("最低级别 " + Str(settings.LowestLevel) + " 高于本地图的最高级别 " + Str(top) + levels);
  if (settings.HighestLevel > top)
    return Fail("最高级别 " + Str(settings.HighestLevel) + " 高于本地图的最高级别 " + Str(top) + levels);
  // Unset ends take the mosaic's own ends.
  const int64_t lowest = settings.LowestLevel != 0 ? settings.LowestLevel : bottom;
  const int64_t highest = settings.HighestLevel != 0 ? settings.HighestLevel : top;
  if (lowest > highest) return Fail("最低级别不能高于最高级别");
  std::vector<WrittenLevel> out;
  for (int64_t z = lowest; z <= highest; ++z) out.push_back(WrittenLevelAt(settings, z));
  return out;
}

// Starts from OriginalLevel, so an empty list answers OriginalLevel, and no level can report a
// pre-tile level above it.
int64_t LowestPreTileLevel(const models::TaskConfig& settings, const std::vector<WrittenLevel>& levels) {
  int64_t lowest = settings.OriginalLevel;
  for (const WrittenLevel& level : levels) lowest = std::min(lowest, level.PreTileLevel);
  return lowest;
}

}  // namespace velto::logic
