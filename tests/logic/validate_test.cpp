/*
 * Tests ValidateInputImages on a source folder of images named by row and column. Each case writes
 * files into a new folder under a working root, runs validation through StageRun with task id 7,
 * and compares either the returned SourceGrid or the exact error message. Image contents come from
 * the fixtures' header builders, which give each file its format and size. SetUp must enter the
 * root before any folder is made. TaskLog closes the task's logger and reads its file, to check
 * which images were logged as measured.
 */
#include "logic/validate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "image_fixtures.h"
#include "log/log.h"
#include "models/general_config.h"
#include "scratch_dir.h"
#include "stage_run.h"
#include "working_root.h"

namespace velto::logic {
namespace {
namespace fs = std::filesystem;
using testing::Bytes;
using testing::GifHeader;
using testing::JpegHeader;
using testing::PngHeader;

// One file to place in the source folder. The bytes are empty where the case expects validation to
// fail before the file is read.
struct File {
  std::string name;
  Bytes bytes;
};

// Builds rows×cols files named "r-c.png", counted from 1, each a w×h PNG. For example, Grid(1, 3)
// gives 1-1.png, 1-2.png and 1-3.png.
std::vector<File> Grid(int rows, int cols, uint32_t w = 1000, uint32_t h = 1000) {
  std::vector<File> files;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c)
      files.push_back({std::to_string(r) + "-" + std::to_string(c) + ".png", PngHeader(w, h)});
  return files;
}

// Takes the left list by value and appends the right one, so cases can write Grid(1, 1) + {...}.
std::vector<File> operator+(std::vector<File> a, const std::vector<File>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A source folder under a fresh working root, with logging started there so
// that the task's log can be read back.
class ValidateTest : public ::testing::Test {
 protected:
  // Ties the config to the log file logs/tasks/7.log that TaskLog reads.
  static constexpr int64_t kTaskId = 7;

  void SetUp() override {
    Status s = root_.Enter();
    ASSERT_TRUE(s) << s.error().message();
  }

  // A new, empty source folder holding `files`.
  std::string MakeSource(const std::vector<File>& files) {
    // The counter gives each call its own folder (src1, src2, ...), so table cases never see each
    // other's files.
    std::string dir = root_ / ("src" + std::to_string(++folders_));
    fs::create_directories(dir);
    for (const auto& f : files) testutil::WriteText(dir + "/" + f.name, f.bytes);
    return dir;
  }

  // Only the task id and source folder are set. The default stop token is never stopped.
  Result<SourceGrid> Validate(const std::string& dir, std::stop_token stop = {}) {
    models::TaskConfig config;
    config.Id = kTaskId;
    config.SourcePath = dir;
    return ValidateInputImages(testutil::StageRun(config, nullptr, stop));
  }

  std::string TaskLog() {
    log::CloseTaskLogger(kTaskId);
    return testutil::ReadText(root_ / ("logs/tasks/" + std::to_string(kTaskId) + ".log"));
  }

  testutil::WorkingRoot root_;
  int folders_ = 0;
};

TEST_F(ValidateTest, BrokenRulesGiveTheirMessage) {
  const std::string noImages =
      "没有找到任何符合 x-x 命名的 png 或 jpg 格式的图片，图片必须 x-x 格式命名，例如：1-1.png";
  const std::string noFirst = "缺少首张图片，图片必须从第1行和第1列开始，例如：1-1.png";
  // In "hole", rows 1..2 and columns 1..3 make 6 expected images with 5 present, and 2-3 is named.
  // In "many holes", 1-1 and 3-4 give 3×4 = 12 expected with 2 present, and only the first five
  // missing are listed. In the last case both a row and a column disagree, and the row message
  // wins.
  struct Case {
    const char* what;
    std::vector<File> files;
    std::string error;  // "{dir}" stands for the source folder
  } cases[] = {
      {"empty folder", {}, noImages},
      {"upper-case extension only", {{"1-1.PNG", PngHeader(1000, 1000)}}, noImages},
      {"other names only", {{"1-1.jpeg", ""}, {"notes.txt", ""}, {"1-1", ""}}, noImages},
      {"letters", Grid(1, 1) + std::vector<File>{{"abc.png", ""}}, "非法文件名格式: abc.png"},
      {"underscore", Grid(1, 1) + std::vector<File>{{"1_1.png", ""}}, "非法文件名格式: 1_1.png"},
      {"dot only", Grid(1, 1) + std::vector<File>{{".jpg", ""}}, "非法文件名格式: .jpg"},
      {"number overflow", Grid(1, 1) + std::vector<File>{{"1-99999999999999999999.png", ""}},
       "非法文件名格式: 1-99999999999999999999.png"},
      {"starts at row 2", {{"2-1.png", PngHeader(10, 10)}}, noFirst},
      {"row 0", Grid(1, 1) + std::vector<File>{{"0-1.png", PngHeader(10, 10)}}, noFirst},
      {"column 0", Grid(1, 1) + std::vector<File>{{"1-0.jpg", PngHeader(10, 10)}}, noFirst},
      {"hole", Grid(1, 3) + std::vector<File>{{"2-1.png", ""}, {"2-2.png", ""}},  // no 2-3
       "图片数量不连续，根据目录图片结构，最大编号预期总共是 6 张，但是文件全部图片只有 5 "
       "张。请检查图片文件是否齐全（缺少 2-3）"},
      {"many holes", Grid(1, 1) + std::vector<File>{{"3-4.png", ""}},
       "图片数量不连续，根据目录图片结构，最大编号预期总共是 12 张，但是文件全部图片只有 2 "
       "张。请检查图片文件是否齐全（缺少 1-2、1-3、1-4、2-1、2-2 等 10 张）"},
      {"not an image", {{"1-1.png", "plain text"}},
       "解码图片失败: {dir}/1-1.png, 错误: image: unknown format"},
      {"truncated", {{"1-1.jpg", JpegHeader(10, 10).substr(0, 25)}},
       "解码图片失败: {dir}/1-1.jpg, 错误: jpeg: truncated header: unexpected end of file"},
      {"too wide", {{"1-1.png", PngHeader(100000, 500)}},
       "图片 1-1.png 尺寸 (100000x500) 已超过单图最大尺寸限制 (99999 像素)，"
       "请将其分割成多张图片后再重新上传进行切图"},
      {"too tall", {{"1-1.png", PngHeader(5, 100000)}},
       "图片 1-1.png 尺寸 (5x100000) 已超过单图最大尺寸限制 (99999 像素)，"
       "请将其分割成多张图片后再重新上传进行切图"},
      {"height not a multiple above the last row",
       {{"1-1.png", PngHeader(1000, 1500)}, {"2-1.png", PngHeader(1000, 1000)}},
       "图片 1-1.png 尺寸不符合要求，非最后一行的图片高度必须是 1000 的整数倍，此图片尺寸: "
       "(1000x1500)"},
      {"width not a multiple left of the last column",
       {{"1-1.png", PngHeader(1500, 1000)}, {"1-2.png", PngHeader(1000, 1000)}},
       "图片 1-1.png 尺寸不符合要求，非最后一列的图片宽度必须是 1000 的整数倍，此图片尺寸: "
       "(1500x1000)"},
      {"row heights differ",
       {{"1-1.png", PngHeader(1000, 1000)}, {"1-2.png", PngHeader(1000, 2000)}},
       "第 1 行的图像高度不一致，请检查: [1000 2000]"},
      {"column widths differ",
       {{"1-1.png", PngHeader(1000, 1000)}, {"2-1.png", PngHeader(1200, 1000)}},
       "第 1 列图像宽度不一致，请检查： [1000 1200]"},
      // Two names of one cell: which image is meant cannot be told.
      {"png and jpg of one cell", {{"1-1.png", PngHeader(10, 20)}, {"1-1.jpg", PngHeader(10, 20)}},
       "图片 1-1.jpg 与 1-1.png 对应同一位置（第 1 行第 1 列），请只保留其中一张"},
      {"leading zeros", {{"01-01.jpg", PngHeader(10, 20)}, {"1-1.png", PngHeader(10, 20)}},
       "图片 01-01.jpg 与 1-1.png 对应同一位置（第 1 行第 1 列），请只保留其中一张"},
      {"zeros in the column of a wider grid",
       Grid(2, 2) + std::vector<File>{{"2-002.png", PngHeader(1000, 1000)}},
       "图片 2-002.png 与 2-2.png 对应同一位置（第 2 行第 2 列），请只保留其中一张"},
      {"rows are checked before columns",
       {{"1-1.png", PngHeader(1000, 1000)},
        {"1-2.png", PngHeader(500, 1000)},
        {"2-1.png", PngHeader(1000, 700)},
        {"2-2.png", PngHeader(600, 800)}},
       "第 2 行的图像高度不一致，请检查: [700 800]"},
  };
  for (const auto& c : cases) {
    std::string dir = MakeSource(c.files);
    auto r = Validate(dir);
    // ASSERT ends the test on the first case that validates, since reading error() of a success
    // would be invalid.
    ASSERT_FALSE(r.has_value()) << c.what;
    std::string want = c.error;
    // Only the first "{dir}" is replaced; each message here holds at most one.
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir);
    EXPECT_EQ(r.error().message(), want) << c.what;
  }
}

TEST_F(ValidateTest, FolderAndFileFailures) {
  // A missing folder fails at the read with the system's message appended. A link whose target
  // never exists passes the name rules but fails when opened.
  std::string missing = root_ / "nowhere";
  auto r = Validate(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "读取文件夹失败: open " + missing + ": No such file or directory");

  std::string dir = MakeSource({});
  fs::create_symlink(root_ / "gone.png", dir + "/1-1.png");  // dangling link
  r = Validate(dir);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "打开图片失败: " + dir + "/1-1.png, 错误: open " + dir +
                                     "/1-1.png: No such file or directory");
  // The open failure stays on the error as its cause.
  ASSERT_NE(r.error().cause(), nullptr);  // the open error stays attached
}

// Only plain files are opened: anything else among the images is named
// (a named pipe, which an open would wait on, is in pipe_in_source_test).
TEST_F(ValidateTest, AnImageThatIsNoPlainFileIsNamed) {
  std::string dir = MakeSource(Grid(1, 1));
  // A directory with an image name is refused by name, while a directory such as "sub", whose name
  // is no grid name, is passed over.
  fs::create_directory(dir + "/1-2.png");
  auto r = Validate(dir);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "图片 1-2.png 不是普通文件，请将其移出源图文件夹");
}

// A stop is seen between images, before anything is opened.
TEST_F(ValidateTest, AStopEndsTheCheck) {
  // The stop is requested before the call. The log must hold no "检测图片" line, showing that no image
  // was measured.
  std::stop_source stop;
  stop.request_stop();
  auto r = Validate(MakeSource(Grid(2, 2)), stop.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "切图已停止");
  EXPECT_TRUE(r.error().IsStopped());
  EXPECT_EQ(TaskLog().find("检测图片"), std::string::npos);
}

TEST_F(ValidateTest, CompleteGridIsMeasuredAndLogged) {
  // 1-2.jpg holds PNG data and 2-1.png JPEG data: content decides. Files
  // that are not grid images are passed over, and so is a folder.
  std::vector<File> files = {
      {"1-1.png", PngHeader(1000, 1000)}, {"1-2.jpg", PngHeader(777, 1000)},
      {"2-1.png", JpegHeader(1000, 55)},  {"2-2.png", GifHeader(777, 55)},
      {"notes.txt", "x"},                 {"Thumbs.db", "x"},
      {"1-3.PNG", "x"},                   {"1-3.jpeg", "x"},
  };
  // The grid is valid. Column 1 is 1000 wide, a multiple of 1000, and row 1 is 1000 high. Column 2
  // (777) and row 2 (55) are the last ones, so they are exempt from the multiple rules. The GIF
  // data in 2-2.png is accepted for its size.
  std::string dir = MakeSource(files);
  fs::create_directory(dir + "/sub");
  auto r = Validate(dir);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->MaxRow, 2);
  EXPECT_EQ(r->MaxCol, 2);
  ASSERT_EQ(r->Images.size(), 4u);
  // The fields are name, path, row, column, width and height. 1-2.jpg is measured as the 777×1000
  // PNG it holds.
  EXPECT_EQ(r->Images.at("1-2"), (models::ImageInfo{"1-2.jpg", dir + "/1-2.jpg", 1, 2, 777, 1000}));
  EXPECT_EQ(r->Images.at("2-1"), (models::ImageInfo{"2-1.png", dir + "/2-1.png", 2, 1, 1000, 55}));

  std::string log = TaskLog();
  // Each measured image gets one tab-indented line with its width and height.
  for (const char* line : {"\t检测图片：1-1.png (1000x1000)\n", "\t检测图片：1-2.jpg (777x1000)\n",
                           "\t检测图片：2-1.png (1000x55)\n", "\t检测图片：2-2.png (777x55)\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

TEST_F(ValidateTest, SingleImagesAndZeroPaddedNames) {
  struct Case {
    const char* what;
    std::vector<File> files;
    std::string key, name;
    int64_t w, h;
  } cases[] = {
      // The last row and column are exempt from the multiple rules.
      {"odd single jpg", {{"1-1.jpg", JpegHeader(2345, 789)}}, "1-1", "1-1.jpg", 2345, 789},
      {"limit itself", {{"1-1.png", PngHeader(99999, 99999)}}, "1-1", "1-1.png", 99999, 99999},
      // Leading zeros are the same number.
      {"zeros in a wide grid",
       {{"1-1.png", PngHeader(1000, 30)}, {"1-002.png", PngHeader(1500, 30)}}, "1-2", "1-002.png",
       1500, 30},
  };
  for (const auto& c : cases) {
    std::string dir = MakeSource(c.files);
    auto r = Validate(dir);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
    // Keys are "row-col" without leading zeros, so 1-002.png is found under "1-2" while keeping
    // its own file name.
    ASSERT_TRUE(r->Images.contains(c.key)) << c.what;
    const models::ImageInfo& info = r->Images.at(c.key);
    EXPECT_EQ(info.Name, c.name) << c.what;
    EXPECT_EQ(info.Width, c.w) << c.what;
    EXPECT_EQ(info.Height, c.h) << c.what;
  }
}

}  // namespace
}  // namespace velto::logic
