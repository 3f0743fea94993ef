// The estimate of a cut against the cut itself, on small generated mosaics
// (one photo-like, one of flat colours) for each encoding: the tiles of
// every level counted exactly, the bytes within 15 %; and an estimate
// writes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "logic/estimate.h"
#include "logic/start.h"
#include "scratch_dir.h"
#include "task/task_store.h"
#include "working_root.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

// Chooses which of the two pixel styles Paint draws, so each encoding is measured on both a noisy
// and a flat-coloured mosaic.
enum class Look { kPhoto, kFlat };

// Scrambles h by alternating xor-shifts and multiplications, so neighbouring inputs give unrelated
// outputs; Paint uses it for per-pixel grain and per-block colour choice.
uint32_t Mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  return h ^ (h >> 16);
}

// The pixel at (x, y) of the whole mosaic: smooth colour, discs and grain
// like an aerial photo, or a few flat colours in blocks with dark lines
// like a drawn map.
void Paint(uint8_t* p, int64_t x, int64_t y, Look look) {
  if (look == Look::kPhoto) {
    // Each 5-bit field of n gives one channel its own noise, ranging from -16 to +15 after the
    // subtraction below.
    const uint32_t n = Mix(static_cast<uint32_t>(x * 73856093 ^ y * 19349663));
    const double wave = std::sin(x / 57.0) * std::cos(y / 43.0);
    // Red rises from 0 to about 255 across the 2700 px mosaic width; for example, x = 1350 gives
    // 127 before noise. The clamp keeps the noise from wrapping past 0 or 255.
    p[0] = static_cast<uint8_t>(std::clamp<int>(static_cast<int>(x * 255 / 2700 + (n & 31) - 16), 0, 255));
    // The wave stays within -1..1, so green lies between 38 and 218 before noise.
    p[1] = static_cast<uint8_t>(std::clamp<int>(static_cast<int>(128 + 90 * wave + ((n >> 5) & 31) - 16), 0, 255));
    p[2] = static_cast<uint8_t>(std::clamp<int>(static_cast<int>(y * 255 / 1600 + ((n >> 10) & 31) - 16), 0, 255));
  } else {
    static constexpr uint8_t kColours[][3] = {
        {242, 239, 233}, {200, 225, 190}, {170, 210, 240}, {250, 220, 160}, {225, 200, 215}};
    // Every pixel of the same 180 x 130 cell gets the same hash and so the same one of the five
    // colours.
    const uint32_t block = Mix(static_cast<uint32_t>((x / 180) * 7919 + (y / 130) * 104729));
    // Dark lines are 3 px thick along each cell border, plus a 4 px diagonal stripe wherever (x +
    // 2y) % 400 < 4.
    const bool line = x % 180 < 3 || y % 130 < 3 || (x + 2 * y) % 400 < 4;
    const uint8_t* c = kColours[block % 5];
    p[0] = line ? 90 : c[0];
    p[1] = line ? 90 : c[1];
    p[2] = line ? 100 : c[2];
  }
  // Both looks are fully opaque, so transparency never affects the byte comparison.
  p[3] = 255;
}

// A 2 x 3 grid of pieces, 2700 x 1600 px in all, the last row and column
// narrower as a mosaic's usually are.
void WriteMosaic(const std::string& dir, Look look) {
  // The widths sum to 2700 and the heights to 1600, the same totals Paint's gradients divide by.
  const int widths[] = {1000, 1000, 700}, heights[] = {1000, 600};
  fs::create_directories(dir);
  int64_t y0 = 0;
  for (int r = 0; r < 2; ++r) {
    int64_t x0 = 0;
    for (int c = 0; c < 3; ++c) {
      auto image = imaging::Raster::Create(widths[c], heights[r]);
      ASSERT_TRUE(image);
      for (int y = 0; y < heights[r]; ++y)
        for (int x = 0; x < widths[c]; ++x) Paint(image->view().At(x, y), x0 + x, y0 + y, look);
      // Names are 1-based row-column; for example, the second row's third piece is 2-3.png.
      const std::string name = std::to_string(r + 1) + "-" + std::to_string(c + 1) + ".png";
      ASSERT_TRUE(imaging::EncodePngFile(dir + "/" + name, image->view(), 6));
      x0 += widths[c];
    }
    y0 += heights[r];
  }
}

struct Made {
  std::map<int64_t, int64_t> tiles;  // level → files
  int64_t bytes = 0;
};

Made TilesIn(const std::string& output) {
  Made out;
  for (const auto& entry : fs::recursive_directory_iterator(output + "/tiles")) {
    if (!entry.is_regular_file()) continue;
    // The level is read from the parent folder's name, so every tile must lie directly in
    // tiles/<level>/.
    ++out.tiles[std::stoll(entry.path().parent_path().filename().string())];
    out.bytes += static_cast<int64_t>(entry.file_size());
  }
  return out;
}

class EstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status entered = root_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
  }

  models::TaskConfig Map(const std::string& source, const std::string& output) const {
    models::TaskConfig c;
    c.Name = "估算";
    c.StartLng = -73.98765;  // west of Greenwich
    c.StartLat = 40.74321;
    c.OriginalLevel = 17;
    c.SourcePath = source;
    c.OutputPath = output;
    c.CoordinateSystem = "wgs84";
    return c;
  }

  testutil::WorkingRoot root_;
  testutil::ScratchDir dir_;
};

TEST_F(EstimateTest, CountsEveryLevelsTilesAndTheirBytesWithinFifteenPercent) {
  struct Case {
    const char* name;
    bool compress;
    const char* tile;
    int64_t quality;
  };
  const Case encodings[] = {
      {"stored PNG", false, models::kTilePng, 0},
      {"quantised PNG", true, models::kTilePng, 0},
      {"lossy WebP", false, models::kTileWebp, 80},
  };
  // Each look is painted once; the three encodings then cut that same source into separate output
  // folders.
  for (Look look : {Look::kPhoto, Look::kFlat}) {
    const std::string lookName = look == Look::kPhoto ? "photo" : "flat";
    const std::string source = dir_.path() + "/" + lookName;
    WriteMosaic(source, look);
    for (const Case& e : encodings) {
      SCOPED_TRACE(lookName + ", " + e.name);
      const std::string output = dir_.path() + "/out-" + lookName + "-" + e.name;
      // The folder exists before the estimate runs, so is_empty has a real, empty folder to check
      // afterwards.
      fs::create_directories(output);
      models::TaskConfig map = Map(source, output);
      map.Compress = e.compress;
      map.TileFormat = e.tile;
      map.WebpQuality = e.quality;

      auto estimate = EstimateCut(map);
      ASSERT_TRUE(estimate) << estimate.error().message();
      // Nothing written: the output folder is as empty as it was.
      EXPECT_TRUE(fs::is_empty(output));

      auto id = task::Create(map);
      ASSERT_TRUE(id) << id.error().message();
      ::testing::internal::CaptureStdout();
      // The cut's console output is captured and discarded.
      Status cut = StartCutTiles(*id);
      ::testing::internal::GetCapturedStdout();
      ASSERT_TRUE(cut) << cut.error().message();
      const Made made = TilesIn(output);

      std::map<int64_t, int64_t> counted;
      // Collecting the levels into a map lets the estimate's per-level tile counts be compared as
      // a whole with the files written.
      for (const models::LevelEstimate& level : estimate->Levels) {
        counted[level.Level] = level.Tiles;
        EXPECT_EQ(level.TileSize, 256);
      }
      EXPECT_EQ(counted, made.tiles);
      int64_t tiles = 0;
      for (const auto& [z, n] : made.tiles) tiles += n;
      EXPECT_EQ(estimate->Tiles, tiles);
      // The estimate is judged by its ratio to the real bytes; for example, 860 estimated against
      // 1000 made passes, while 840 fails.
      const double ratio = static_cast<double>(estimate->Bytes) / static_cast<double>(made.bytes);
      EXPECT_NEAR(ratio, 1.0, 0.15) << "estimated " << estimate->Bytes << " B, made " << made.bytes << " B";
      EXPECT_GT(estimate->Seconds, 0);
      EXPECT_GT(estimate->SampleTiles, 0);
    }
  }
}

// Pieces 1-1 and 2-2 alone leave gaps in the grid, so the estimate must fail with the cut's
// wording.
TEST_F(EstimateTest, ASourceFolderACutWouldRefuseFailsWithTheSameWords) {
  const std::string source = dir_.path() + "/holes";
  fs::create_directories(source);
  auto image = imaging::Raster::Create(1000, 1000);
  ASSERT_TRUE(image);
  ASSERT_TRUE(imaging::EncodePngFile(source + "/1-1.png", image->view()));
  ASSERT_TRUE(imaging::EncodePngFile(source + "/2-2.png", image->view()));
  // The scratch folder doubles as the output; the estimate should fail before writing anything
  // there.
  auto estimate = EstimateCut(Map(source, dir_.path()));
  ASSERT_FALSE(estimate);
  EXPECT_NE(estimate.error().message().find("图片数量不连续"), std::string::npos) << estimate.error().message();
}

}  // namespace
}  // namespace velto::logic
