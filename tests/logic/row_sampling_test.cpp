#include "logic/row_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "logic/downscale.h"
#include "logic/validate.h"
#include "models/general_config.h"
#include "pretile_test_util.h"
#include "util/worker_pool.h"
#include "stage_run.h"

namespace velto::logic {
namespace {

using testutil::kClear;
using testutil::PixelFn;
using testutil::Rgba;

// Every mosaic pixel differs from its neighbours in a way that shows a
// shifted or mirrored copy.
Rgba Mosaic(int x, int y) {
  return {static_cast<uint8_t>(x % 251), static_cast<uint8_t>(y % 241),
          static_cast<uint8_t>((x / 7 + y / 11) % 256), 255};
}

class RowSamplingTest : public testutil::PretileTest {
 protected:
  // A task with the pre-tile size 1000 and the cache in the working root.
  models::TaskConfig Task(int64_t rows, int64_t cols) {
    models::TaskConfig t;
    t.Id = kTaskId;
    t.OriginalLevel = 18;
    t.PreCutSize = 1000;
    t.CachePath = cache();
    t.SourceImagesRow = rows;
    t.SourceImagesCol = cols;
    t.SourceImages.emplace();
    return t;
  }

  // Writes source image row-col, w x h, whose pixels are the mosaic's from
  // (ox, oy) on (pixel form `fn`), and records it in the task.
  void AddImage(models::TaskConfig& t, int row, int col, int w, int h, int ox, int oy,
                const std::function<Rgba(int, int)>& fn = Mosaic) {
    const std::string name = std::to_string(row) + "-" + std::to_string(col) + ".png";
    const std::string path = dir_ / ("src/" + name);
    testutil::WritePng(path, w, h, [&](int x, int y) { return fn(x + ox, y + oy); });
    (*t.SourceImages)[std::to_string(row) + "-" + std::to_string(col)] =
        models::ImageInfo{name, path, row, col, w, h};
  }

  // Compares pre-tile (row, col) of level 18 with the mosaic `fn` of
  // width x height: pixels inside must match (colour within `tolerance`
  // where alpha < 255, exactly otherwise), pixels outside be transparent.
  void ExpectPreTile(int row, int col, int width, int height, const PixelFn& fn,
                     int tolerance = 0) {
    SCOPED_TRACE("pre-tile " + std::to_string(row) + "-" + std::to_string(col));
    const imaging::Raster tile = testutil::ReadPreTileFile(preTile(18, row, col));
    ASSERT_EQ(tile.width(), 1000);
    ASSERT_EQ(tile.height(), 1000);
    int bad = 0;
    for (int y = 0; y < 1000 && bad < 5; ++y) {
      for (int x = 0; x < 1000 && bad < 5; ++x) {
        const int mx = (col - 1) * 1000 + x;
        const int my = (row - 1) * 1000 + y;
        const Rgba want = mx < width && my < height ? fn(mx, my) : kClear;
        const Rgba got = testutil::PixelAt(tile, x, y);
        bool same = got[3] == want[3];
        for (int c = 0; c < 3; ++c)
          same = same && std::abs(got[c] - want[c]) <= (want[3] == 255 ? 0 : tolerance);
        if (!same) {
          ++bad;
          ADD_FAILURE() << "at (" << x << "," << y << ") got " << +got[0] << "," << +got[1] << ","
                        << +got[2] << "," << +got[3] << " want " << +want[0] << "," << +want[1]
                        << "," << +want[2] << "," << +want[3];
        }
      }
    }
  }
};

TEST_F(RowSamplingTest, OneImageOf2500x1800MakesThreeByTwoPreTiles) {
  auto task = Task(1, 1);
  AddImage(task, 1, 1, 2500, 1800, 0, 0);

  auto result = PreprocessSourceImage(testutil::StageRun(task));
  ASSERT_TRUE(result) << result.error().message();

  EXPECT_EQ(result->Info, (models::PreTilesInfo{.Level = 18,
                                                .MaxRow = 2,
                                                .MaxCol = 3,
                                                .PreImageLevel = 0,
                                                .AllWidth = 2500,
                                                .AllHeight = 1800}));
  EXPECT_EQ(result->MinLevel, 15);
  EXPECT_EQ(LevelFiles(18), (std::vector<std::string>{"1-1.vpt", "1-2.vpt", "1-3.vpt", "2-1.vpt",
                                                      "2-2.vpt", "2-3.vpt"}));
  // 1-1 and 1-2 are whole regions of the source; 1-3 has 500 transparent
  // columns, 2-1 and 2-2 200 transparent rows, 2-3 both.
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col <= 3; ++col) ExpectPreTile(row, col, 2500, 1800, Mosaic);

  // Raw pixels behind a 16-byte header.
  EXPECT_EQ(std::filesystem::file_size(preTile(18, 1, 1)), 16u + 1000u * 1000u * 4u);
  EXPECT_EQ(TaskLog(), (std::vector<std::string>{"开启对 1-1 进行横向采样...",
                                                 "1-1 的横向采样完成", "最小缩放级别：15"}));
  // With a core to spare, a mosaic of one image builds the levels below as
  // its rows stream past: byte for byte what the downscale pyramid makes
  // from the top level alone.
  if (util::LogicalProcessors() > 1) {
    ASSERT_EQ(result->Built.size(), 3u);
    EXPECT_EQ(result->Built.at(17), (models::PreTilesInfo{.Level = 17, .MaxRow = 1, .MaxCol = 2}));
    EXPECT_EQ(result->Built.at(15), (models::PreTilesInfo{.Level = 15, .MaxRow = 1, .MaxCol = 1}));
    auto bytes = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::map<std::string, std::string> streamed;
    for (int64_t level = 17; level >= 15; --level) {
      for (const std::string& name : LevelFiles(level)) {
        const std::string path = cache() + "/" + std::to_string(level) + "/" + name;
        streamed[path] = bytes(path);
        std::filesystem::remove(path);
      }
    }
    EXPECT_EQ(streamed.size(), 2u + 1u + 1u);
    auto alone = task;
    alone.MinLevel = 15;
    alone.PreLevelTilesInfo = LevelTable{{18, result->Info}};
    auto built = DownscalePreTiles(testutil::StageRun(alone));
    ASSERT_TRUE(built) << built.error().message();
    for (const auto& [path, content] : streamed) EXPECT_TRUE(bytes(path) == content) << path;
  }
}

// With a core to spare beside each image, a mosaic of several images gets
// the level below the top built as its pre-tiles are written, also where a
// pre-tile below spans two images: byte for byte what the downscale
// pyramid makes from the top level alone. The levels under it are left to
// the downscale stage.
TEST_F(RowSamplingTest, SeveralImagesWithCoresToSpareBuildTheLevelBelow) {
  if (util::LogicalProcessors() <= 2) GTEST_SKIP() << "needs more cores than images";
  auto task = Task(1, 2);
  AddImage(task, 1, 1, 1000, 2500, 0, 0);
  AddImage(task, 1, 2, 1500, 2500, 1000, 0);

  auto result = PreprocessSourceImage(testutil::StageRun(task));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->MinLevel, 14);
  ASSERT_EQ(result->Built.size(), 1u);
  EXPECT_EQ(result->Built.at(17), (models::PreTilesInfo{.Level = 17, .MaxRow = 2, .MaxCol = 2}));
  EXPECT_TRUE(LevelFiles(16).empty());

  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::map<std::string, std::string> built;
  for (const std::string& name : LevelFiles(17)) {
    const std::string path = cache() + "/17/" + name;
    built[path] = bytes(path);
    std::filesystem::remove(path);
  }
  EXPECT_EQ(built.size(), 4u);
  auto alone = task;
  alone.MinLevel = 17;
  alone.PreLevelTilesInfo = LevelTable{{18, result->Info}};
  ASSERT_TRUE(DownscalePreTiles(testutil::StageRun(alone)));
  for (const auto& [path, content] : built) EXPECT_TRUE(bytes(path) == content) << path;
}

TEST_F(RowSamplingTest, MixedHeightGridOfFourImages) {
  // The bottom row is 300 px high; its right image is translucent, which a
  // partial pre-tile may round but must not lose.
  const PixelFn mosaic = [](int x, int y) {
    Rgba c = Mosaic(x, y);
    if (x >= 1000 && y >= 1000) c[3] = static_cast<uint8_t>(100 + (x + y) % 156);
    return c;
  };
  auto task = Task(2, 2);
  AddImage(task, 1, 1, 1000, 1000, 0, 0, mosaic);
  AddImage(task, 1, 2, 1000, 1000, 1000, 0, mosaic);
  AddImage(task, 2, 1, 1000, 300, 0, 1000, mosaic);
  AddImage(task, 2, 2, 1000, 300, 1000, 1000, mosaic);

  auto result = PreprocessSourceImage(testutil::StageRun(task));
  ASSERT_TRUE(result) << result.error().message();

  EXPECT_EQ(result->Info.MaxRow, 2);
  EXPECT_EQ(result->Info.MaxCol, 2);
  EXPECT_EQ(result->Info.AllWidth, 2000);
  EXPECT_EQ(result->Info.AllHeight, 1300);
  EXPECT_EQ(result->MinLevel, 15);
  EXPECT_EQ(LevelFiles(18), (std::vector<std::string>{"1-1.vpt", "1-2.vpt", "2-1.vpt", "2-2.vpt"}));
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col <= 2; ++col) ExpectPreTile(row, col, 2000, 1300, mosaic, 3);

  // Workers run side by side, so only the set of lines is fixed; the
  // lowest level comes last.
  auto log = TaskLog();
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log.back(), "最小缩放级别：15");
  std::sort(log.begin(), log.end());
  std::vector<std::string> want = {"最小缩放级别：15"};
  for (const char* key : {"1-1", "1-2", "2-1", "2-2"}) {
    want.push_back(std::string("开启对 ") + key + " 进行横向采样...");
    want.push_back(std::string(key) + " 的横向采样完成");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(log, want);
}

TEST_F(RowSamplingTest, MissingImageRecordFailsBeforeSampling) {
  auto task = Task(1, 2);
  AddImage(task, 1, 1, 1000, 1000, 0, 0);
  auto result = PreprocessSourceImage(testutil::StageRun(task));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "未找到图片信息: 1-2");
}

// An image replaced after validation measured it (another size) fails the
// stage naming the image, instead of a cut with tiles missing or cropped.
TEST_F(RowSamplingTest, AnImageChangedSinceValidationFailsTheStage) {
  struct Case {
    const char* name;  // the image replaced
    int w, h;          // its new size
  } cases[] = {{"1-2.png", 500, 700}, {"1-1.png", 2000, 1000}};
  models::GlobalConfig.SingleImageMaxSize = 99999;  // as start-up reads it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "src");
    std::filesystem::remove_all(cache());
    testutil::WritePng(dir_ / "src/1-1.png", 1000, 1000, Mosaic);
    testutil::WritePng(dir_ / "src/1-2.png", 1000, 1000, Mosaic);
    auto task = Task(1, 2);
    task.SourcePath = dir_ / "src";
    auto grid = ValidateInputImages(testutil::StageRun(task));
    ASSERT_TRUE(grid) << grid.error().message();
    task.SourceImages = grid->Images;

    testutil::WritePng(dir_ / ("src/" + std::string(c.name)), c.w, c.h, Mosaic);
    auto result = PreprocessSourceImage(testutil::StageRun(task));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "图片 " + std::string(c.name) +
                                            " 在切图过程中被修改：验证时尺寸为 1000x1000，现在为 " +
                                            std::to_string(c.w) + "x" + std::to_string(c.h));
  }
}

// A broken source fails the stage with that file's own error, naming the
// file; the stage returns only after every worker has stopped.
TEST_F(RowSamplingTest, UnreadableSourceFailsWithItsOwnError) {
  std::filesystem::create_directories(dir_ / "src");
  const std::string good = dir_ / "src/good.png";
  testutil::WritePng(good, 1000, 2500, Mosaic);
  const std::string encoded = testutil::ReadText(good);

  struct Case {
    const char* name;
    std::string bytes;         // content of 1-2.png
    bool absent;               // no file at all
    const char* messageStart;  // "" = the open error naming the path
  };
  const std::vector<Case> cases = {
      {"absent", "", true, ""},
      {"not an image", "this is not a picture", false, "image: unknown format"},
      {"truncated header", encoded.substr(0, 20), false, "png: "},
      {"truncated in the second band", encoded.substr(0, encoded.size() * 6 / 10), false, "png: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache());
    auto task = Task(1, 2);
    AddImage(task, 1, 1, 1000, 2500, 0, 0);
    const std::string path = dir_ / "src/1-2.png";
    std::filesystem::remove(path);
    if (!c.absent) testutil::WriteText(path, c.bytes);
    (*task.SourceImages)["1-2"] = models::ImageInfo{"1-2.png", path, 1, 2, 1000, 2500};

    auto result = PreprocessSourceImage(testutil::StageRun(task));
    ASSERT_FALSE(result);
    // The file's own error, behind the name of the image.
    const std::string want = *c.messageStart ? c.messageStart : "open " + path + ": ";
    ASSERT_NE(result.error().cause(), nullptr);
    const std::string inner = result.error().cause()->message();
    EXPECT_EQ(inner.rfind(want, 0), 0u) << inner;
    EXPECT_EQ(result.error().message(), "解码图片 " + path + " 失败: " + inner);

    // Nothing is still writing once the stage has returned.
    const auto before = LevelFiles(18);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(LevelFiles(18), before);
  }

  // A file that breaks off in its second band has its first band's
  // pre-tile written before the error.
  std::filesystem::remove_all(cache());
  auto task = Task(1, 1);
  const std::string path = dir_ / "src/1-1.png";
  testutil::WriteText(path, encoded.substr(0, encoded.size() * 6 / 10));
  (*task.SourceImages)["1-1"] = models::ImageInfo{"1-1.png", path, 1, 1, 1000, 2500};
  ASSERT_FALSE(PreprocessSourceImage(testutil::StageRun(task)));
  ExpectPreTile(1, 1, 1000, 2500, Mosaic);
  EXPECT_FALSE(std::filesystem::exists(preTile(18, 3, 1)));
}

}  // namespace
}  // namespace velto::logic
