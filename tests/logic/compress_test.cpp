#include "logic/compress.h"

#include <png.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <atomic>
#include <string>
#include <vector>

#include "log/log.h"
#include "logic/cut_lock.h"
#include "logic/progress.h"
#include "logic/progress_bands.h"
#include "stage_run.h"
#include "imaging/png_encode.h"
#include "working_root.h"
#include "util/sys_file.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kTaskId = 9;
constexpr int kSide = 8;

// An 8 x 8 RGBA picture with many colours and translucency, so that the
// quantised file differs from the original; `seed` varies it per file.
std::vector<uint8_t> Pixels(int seed) {
  std::vector<uint8_t> px(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &px[(y * kSide + x) * 4];
      p[0] = static_cast<uint8_t>(x * 32 + seed);
      p[1] = static_cast<uint8_t>(y * 32 + seed * 3);
      p[2] = static_cast<uint8_t>((x + y) * 16);
      p[3] = static_cast<uint8_t>(x == 0 ? 128 : 255);
    }
  }
  return px;
}

void WritePng(const std::string& path, int seed) {
  fs::create_directories(fs::path(path).parent_path());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGBA;
  auto px = Pixels(seed);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr))
      << path << ": " << image.message;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A palette PNG of two colours: what a quantised tile looks like.
void WritePalettePng(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  imaging::PaletteImage image;
  image.Width = kSide;
  image.Height = kSide;
  image.Palette = {{0, 0, 0, 0}, {200, 30, 40, 255}};
  image.Indices.assign(kSide * kSide, 1);
  image.Indices[0] = 0;
  Status st = imaging::EncodePalettePngFile(path, image);
  ASSERT_TRUE(st) << st.error().message();
}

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

  std::string Out(const std::string& rel) const { return (fs::path(out_) / rel).string(); }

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

// PNG files under the output folder's tiles count, in either exact case;
// other cases, other files, folders named like PNGs, and the user's own
// files beside the tiles do not. Taking stock touches no file.
TEST_F(CompressTest, WhatCountsAsATileInBothOperations) {
  WritePng(Out("top.png"), 1);
  WritePng(Out("source/1-1.png"), 6);
  WritePalettePng(Out("tiles/3/1_2.png"));
  WritePng(Out("tiles/3/1_3.PNG"), 3);
  WritePng(Out("tiles/3/1_4.Png"), 4);
  WritePalettePng(Out("tiles/4/deep/er/5_5.png"));
  fs::create_directories(Out("tiles/4/folder.png"));
  std::ofstream(Out("demo.html")) << "<html></html>";
  std::ofstream(Out("tiles/3/notes.png.txt")) << "x";
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& e : fs::recursive_directory_iterator(out_))
    if (e.is_regular_file()) before.emplace_back(e.path().string(), ReadBytes(e.path().string()));

  auto counted = CountPNGsInDir(testutil::StageRun(config_));
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, 3);
  EXPECT_EQ(LogMessages().back(), "总切片数: 3");

  auto stock = CountCompressedTiles(testutil::StageRun(config_, sink_));
  ASSERT_TRUE(stock) << stock.error().message();
  EXPECT_EQ(*stock, 3);
  auto log = LogMessages();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"压缩切片 第 3 级，2 个文件",
                                      "其中 1 个文件无法在质量要求内压缩，已保留原图",
                                      "压缩切片 第 4 级，1 个文件", "总切片数: 3"}));
  for (const auto& [path, bytes] : before) EXPECT_EQ(ReadBytes(path), bytes) << path;

  // The three tiles, all taken stock of.
  auto p = Progress();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Percent, 90);
  EXPECT_EQ(p->Done, 3);
  EXPECT_EQ(p->Total, 3);
}

// Levels are taken in level order (10 after 9), folders that are no level
// after them; a stop between levels ends the stage.
TEST_F(CompressTest, LevelsInOrderAndAStopBetweenThem) {
  for (const char* rel : {"tiles/10/0_0.png", "tiles/10/0_1.png", "tiles/9/0_0.png",
                          "tiles/other/1.png", "tiles/2/0_0.PNG"})
    WritePalettePng(Out(rel));
  WritePng(Out("tiles/2/0_1.png"), 2);

  auto stock = CountCompressedTiles(testutil::StageRun(config_, sink_));
  ASSERT_TRUE(stock) << stock.error().message();
  EXPECT_EQ(*stock, 6);
  std::vector<std::string> levels;
  for (const auto& m : LogMessages())
    if (m.starts_with("压缩切片") || m.starts_with("其中")) levels.push_back(m);
  EXPECT_EQ(levels, (std::vector<std::string>{
                        "压缩切片 第 2 级，2 个文件",
                        "其中 1 个文件无法在质量要求内压缩，已保留原图",
                        "压缩切片 第 9 级，1 个文件", "压缩切片 第 10 级，2 个文件",
                        "压缩切片 第 other 级，1 个文件"}));

  std::atomic<bool> stop{true};
  auto stopped = CountCompressedTiles(testutil::StageRun(config_, sink_, &stop));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "切图已停止");
}

TEST_F(CompressTest, NothingToDoAndMissingOutputFolder) {
  fs::create_directories(Out("tiles/7"));
  std::ofstream(Out("demo.html")) << "x";

  // No PNG anywhere: nothing counted, no error.
  auto stock = CountCompressedTiles(testutil::StageRun(config_, sink_));
  ASSERT_TRUE(stock) << stock.error().message();
  EXPECT_EQ(*stock, 0);
  auto counted = CountPNGsInDir(testutil::StageRun(config_));
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 0);

  // A missing output folder fails both.
  config_.OutputPath = Out("missing");
  stock = CountCompressedTiles(testutil::StageRun(config_, sink_));
  ASSERT_FALSE(stock);
  EXPECT_EQ(stock.error().message(),
            "切片统计失败: open " + Out("missing/tiles") + ": No such file or directory");
  counted = CountPNGsInDir(testutil::StageRun(config_));
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().message(),
            "切片统计失败: stat " + Out("missing/tiles") + ": No such file or directory");
}

// More folders than the queue holds: the walk waits for the workers and
// every folder is still counted once.
TEST_F(CompressTest, CountingMoreFoldersThanTheQueueHolds) {
  for (int i = 0; i < 250; ++i) {
    const std::string dir = Out("tiles/" + std::to_string(i));
    fs::create_directories(dir);
    std::ofstream(dir + "/0_0.png") << "x";
    std::ofstream(dir + "/0_1.PNG") << "x";
  }
  auto counted = CountPNGsInDir(testutil::StageRun(config_));
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, 500);
}

TEST(CompressNames, IsPNGByExactExtension) {
  struct Case {
    const char* name;
    bool isFolder;
    bool want;
  } cases[] = {
      {"1_2.png", false, true},   {"1_2.PNG", false, true},     {"1_2.Png", false, false},
      {"1_2.pNG", false, false},  {"demo.html", false, false},  {"png", false, false},
      {"a.png.bak", false, false}, {"a.tar.png", false, true},  {".png", false, true},
      {"level.png", true, false},  {"1_2.jpg", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPng(c.name, c.isFolder), c.want) << c.name;
}

}  // namespace
}  // namespace velto::logic
