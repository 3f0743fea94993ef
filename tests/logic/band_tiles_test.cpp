// The top level's tiles cut from the decoded rows of a mosaic of one image
// are the tiles final cutting makes from the written pre-tiles, byte for
// byte, and the top level's pre-tiles are then not written.
#include "logic/band_tiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "logic/final_tiles.h"
#include "logic/row_sampling.h"
#include "logic/written_levels.h"
#include "pretile_test_util.h"
#include "stage_run.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using testutil::Rgba;

// Colour that shows any shift, alpha from opaque to transparent (zero
// alpha with colour left in it too), so that every quantisation shows.
Rgba Pixel(int x, int y) {
  const int a = (x * 7 + y * 3) % 300;
  return {static_cast<uint8_t>(x % 251), static_cast<uint8_t>(y % 241),
          static_cast<uint8_t>((x / 5 + y / 9) % 256), static_cast<uint8_t>(a > 255 ? 255 : a)};
}

std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = testutil::ReadText(e.path().string());
  }
  return out;
}

class BandTilesTest : public testutil::PretileTest {
 protected:
  // Samples one w x h image at (lng, lat) into cache `name`, with or
  // without tiles while sampling, then cuts level 18 as a cut job does;
  // returns the tiles written under out-<name>.
  std::map<std::string, std::string> Cut(const std::string& name, int w, int h, double lng,
                                         double lat, bool whileSampling, bool* preTilesWritten) {
    models::TaskConfig t;
    t.Id = kTaskId;
    t.OriginalLevel = 18;
    t.PreCutSize = 1000;
    t.StartLng = lng;
    t.StartLat = lat;
    t.CachePath = dir_ / ("cache-" + name);
    t.OutputPath = dir_ / ("out-" + name);
    t.SourceImagesRow = 1;
    t.SourceImagesCol = 1;
    const std::string path = dir_ / "src/1-1.png";
    if (!fs::exists(path)) testutil::WritePng(path, w, h, Pixel);
    t.SourceImages.emplace();
    (*t.SourceImages)["1-1"] = models::ImageInfo{"1-1.png", path, 1, 1, w, h};
    fs::create_directories(t.CachePath);

    testutil::StageRun run(t);
    auto layout = LayOutPreTiles(run.Plan.Grid, 1000, 18);
    EXPECT_TRUE(layout);
    run.Plan.Written = *WrittenLevelsOf(t, layout->MinLevel);
    run.Plan.MinLevel = LowestPreTileLevel(t, run.Plan.Written);
    run.Plan.TilesWhileSampling = whileSampling;
    EXPECT_EQ(CutsTopLevelWhileSampling(run), whileSampling);

    auto sampled = PreprocessSourceImage(run);
    EXPECT_TRUE(sampled) << sampled.error().message();
    if (!sampled) return {};
    EXPECT_EQ(sampled->TopCut.has_value(), whileSampling);
    *preTilesWritten = fs::exists(util::paths::PreTilePath(t.CachePath, 18, 1, 1));
    run.Plan.Levels[18] = sampled->Info;
    run.Plan.Levels.insert(sampled->Built.begin(), sampled->Built.end());
    run.Plan.CutWhileSampling = sampled->TopCut;
    // Only the top level: the rest is the pyramid's, the same either way.
    run.Plan.Written = {WrittenLevelAt(t, 18)};
    auto cut = CutFinalTiles(run);
    EXPECT_TRUE(cut) << cut.error().message();
    if (sampled->TopCut) {
      EXPECT_EQ(*cut, sampled->TopCut->Tiles);
    }
    return FilesUnder(fs::path(t.OutputPath) / "tiles");
  }
};

TEST_F(BandTilesTest, TilesFromTheRowsAreTheTilesFromThePreTiles) {
  struct Case {
    int w, h;
    double lng, lat;
  } cases[] = {
      {2500, 1800, 117.02331, 25.07682},  // short pre-tiles on both edges, tiles offset
      {2000, 3000, 117.0, 25.0},          // whole pre-tiles only
      {1300, 2100, -0.0003, 0.0002},      // across the meridian and the equator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    fs::remove_all(dir_ / "src");
    bool streamedPreTiles = true, plainPreTiles = false;
    const auto streamed = Cut("a", c.w, c.h, c.lng, c.lat, true, &streamedPreTiles);
    const auto plain = Cut("b", c.w, c.h, c.lng, c.lat, false, &plainPreTiles);
    EXPECT_FALSE(streamedPreTiles);
    EXPECT_TRUE(plainPreTiles);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(streamed.size(), plain.size());
    for (const auto& [file, bytes] : plain) {
      auto found = streamed.find(file);
      ASSERT_NE(found, streamed.end()) << file;
      EXPECT_TRUE(found->second == bytes) << file;
    }
    for (const char* name : {"a", "b"}) {
      fs::remove_all(dir_ / (std::string("cache-") + name));
      fs::remove_all(dir_ / (std::string("out-") + name));
    }
  }
}

}  // namespace
}  // namespace velto::logic
