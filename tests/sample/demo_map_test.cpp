// The sample map in a scratch working root: a map whose settings pass the
// store's checks and whose mosaic passes the grid validation and cuts; a
// second map beside the first without disturbing it; a damaged mosaic
// rewritten byte for byte as before.
#include "sample/demo_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "imaging/image_header.h"
#include "log/log.h"
#include "logic/progress.h"
#include "logic/start.h"
#include "logic/validate.h"
#include "models/general_config.h"
#include "scratch_dir.h"
#include "stage_run.h"
#include "task/task_store.h"
#include "working_root.h"
#include "util/sys_file.h"

namespace velto::sample {
namespace {

namespace fs = std::filesystem;
using testutil::ReadText;
using testutil::WriteText;

class DemoMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status s = root_.Enter();
    ASSERT_TRUE(s) << s.error().message();
  }

  models::TaskConfig Create() {
    auto id = CreateDemoTask();
    EXPECT_TRUE(id) << id.error().message();
    if (!id) return {};
    auto config = task::GetConfig(*id);
    EXPECT_TRUE(config) << config.error().message();
    return config ? *config : models::TaskConfig{};
  }

  static ino_t Inode(const std::string& path) {
    util::sys::FileInfo st;
    return util::sys::StatPath(path, st) == 0 ? st.fileId : 0;
  }

  testutil::WorkingRoot root_;
};

TEST_F(DemoMapTest, CreatesAMapReadyToCut) {
  const models::TaskConfig c = Create();
  ASSERT_GT(c.Id, 0);
  EXPECT_EQ(c.Name, "示例地图：杭州西湖");
  EXPECT_EQ(c.OriginalLevel, 16);
  EXPECT_EQ(c.CoordinateSystem, "wgs84");
  EXPECT_FALSE(c.Compress);
  // The real top-left corner of the drawing, west and north of West Lake.
  EXPECT_NEAR(c.StartLng, 120.122, 1e-9);
  EXPECT_NEAR(c.StartLat, 30.2648, 1e-9);
  EXPECT_EQ(c.SourcePath, root_ / "samples/west-lake/source");
  EXPECT_EQ(c.SourcePath, DemoSourceDir());
  EXPECT_EQ(c.OutputPath, root_ / ("samples/west-lake/output-" + std::to_string(c.Id)));
  EXPECT_TRUE(fs::is_directory(c.OutputPath));
  // Saving the record as loaded passes every check of the store.
  auto saved = task::Update(c);
  EXPECT_TRUE(saved) << saved.error().message();

  auto grid = logic::ValidateInputImages(testutil::StageRun(c));
  ASSERT_TRUE(grid) << grid.error().message();
  EXPECT_EQ(grid->MaxRow, 2);
  EXPECT_EQ(grid->MaxCol, 3);
  struct Expected {
    const char* key;
    const char* name;
    imaging::ImageFormat format;
    int64_t width, height;
  };
  const Expected expected[] = {
      {"1-1", "1-1.png", imaging::ImageFormat::kPng, 1000, 1000},
      {"1-2", "1-2.jpg", imaging::ImageFormat::kJpeg, 1000, 1000},
      {"1-3", "1-3.png", imaging::ImageFormat::kPng, 700, 1000},
      {"2-1", "2-1.jpg", imaging::ImageFormat::kJpeg, 1000, 950},
      {"2-2", "2-2.png", imaging::ImageFormat::kPng, 1000, 950},
      {"2-3", "2-3.jpg", imaging::ImageFormat::kJpeg, 700, 950},
  };
  ASSERT_EQ(grid->Images.size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const models::ImageInfo& info = grid->Images.at(e.key);
    EXPECT_EQ(info.Name, e.name);
    EXPECT_EQ(info.Width, e.width);
    EXPECT_EQ(info.Height, e.height);
    auto file = imaging::ImageFile::Open(info.Path);
    ASSERT_TRUE(file);
    auto header = file->ReadHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Format, e.format);
  }
}

TEST_F(DemoMapTest, ASecondMapSharesTheMosaicAndLeavesTheFirstAlone) {
  const models::TaskConfig first = Create();
  ASSERT_GT(first.Id, 0);
  const std::string configBefore = ReadText(root_ / ("tasks/" + std::to_string(first.Id) + "/config.ini"));
  const std::string image = first.SourcePath + "/2-2.png";
  const std::string imageBytes = ReadText(image);
  const ino_t inode = Inode(image);
  // Tiles the user already cut into the first map's output.
  WriteText(first.OutputPath + "/tiles/16/1_1.png", "tile");

  const models::TaskConfig second = Create();
  ASSERT_GT(second.Id, first.Id);
  EXPECT_EQ(second.SourcePath, first.SourcePath);
  EXPECT_NE(second.OutputPath, first.OutputPath);
  EXPECT_TRUE(fs::is_directory(second.OutputPath));
  EXPECT_EQ(ReadText(first.OutputPath + "/tiles/16/1_1.png"), "tile");
  EXPECT_EQ(ReadText(root_ / ("tasks/" + std::to_string(first.Id) + "/config.ini")), configBefore);
  // The complete mosaic was reused, not written again.
  EXPECT_EQ(Inode(image), inode);

  // A damaged or missing image makes the next call draw the mosaic again,
  // with the same bytes as before.
  WriteText(image, "not an image");
  fs::remove(first.SourcePath + "/1-3.png");
  const models::TaskConfig third = Create();
  ASSERT_GT(third.Id, second.Id);
  EXPECT_EQ(ReadText(image), imageBytes);
  auto grid = logic::ValidateInputImages(testutil::StageRun(third));
  EXPECT_TRUE(grid) << grid.error().message();
}

TEST_F(DemoMapTest, TheDemoCutsToTheEnd) {
  const models::TaskConfig c = Create();
  ASSERT_GT(c.Id, 0);
  ::testing::internal::CaptureStdout();
  Status s = logic::StartCutTiles(c.Id);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s) << s.error().message();
  auto progress = logic::LoadTaskProgressByID(c.Id);
  ASSERT_TRUE(progress) << progress.error().message();
  EXPECT_EQ(progress->Step, models::CutStep::kDone);
  EXPECT_GT(progress->TileTotal, 100);
  // Levels 16 down to 13, where the mosaic is 243 pixels high.
  for (int z = 13; z <= 16; ++z) {
    EXPECT_TRUE(fs::is_directory(c.OutputPath + "/tiles/" + std::to_string(z))) << z;
  }
  EXPECT_FALSE(fs::exists(c.OutputPath + "/tiles/12"));
  EXPECT_TRUE(fs::exists(c.OutputPath + "/demo.html"));
}

}  // namespace
}  // namespace velto::sample
