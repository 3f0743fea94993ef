#include "logic/compress.h"

#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "logic/cut_lock.h"
#include "logic/progress.h"
#include "logic/progress_bands.h"
#include "stage_run.h"
#include "util/exe_dir.h"
#include "working_root.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kTaskId = 9;
constexpr int kSide = 8;

// The real pngquant from the search path.
std::string SystemPngquant() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / "pngquant";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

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

// A 256 x 256 picture of random colours: far more than a palette can hold
// at pngquant's quality floor.
void WriteNoisePng(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  constexpr int kNoise = 256;
  std::vector<uint8_t> px(kNoise * kNoise * 4);
  uint32_t state = 12345;
  for (size_t i = 0; i < px.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    px[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(state >> 24);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kNoise;
  image.height = kNoise;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr))
      << path << ": " << image.message;
}

struct Decoded {
  bool ok = false;
  bool palette = false;
  std::vector<uint8_t> rgba;
};

Decoded ReadPng(const std::string& path) {
  Decoded out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  out.palette = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  out.ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) &&
           image.width == kSide && image.height == kSide;
  return out;
}

// The largest difference of one colour component from the picture of `seed`.
int MaxDeviation(const Decoded& d, int seed) {
  auto want = Pixels(seed);
  int worst = 0;
  for (size_t i = 0; i < want.size() && i < d.rgba.size(); ++i)
    worst = std::max(worst, std::abs(int(want[i]) - int(d.rgba[i])));
  return worst;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A working root with task 9's folder and logging started there, an output
// folder, and (unless a test says otherwise) tools/pngquant linked to the
// system's pngquant.
class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status s = home_.Enter();
    ASSERT_TRUE(s) << s.error().message();
    root_ = home_.path();
    fs::create_directories(root_ / "tasks" / std::to_string(kTaskId));
    fs::create_directories(root_ / "tools");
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

  std::string Tool() const { return (root_ / "tools" / "pngquant").string(); }

  void LinkRealTool() {
    const std::string real = SystemPngquant();
    ASSERT_FALSE(real.empty()) << "pngquant is not installed (scripts/install-deps.sh)";
    fs::create_symlink(real, Tool());
  }

  // A stand-in tool: a batch naming a file with "fail" in its path prints
  // its arguments and a line on standard error and exits 3; any other
  // batch goes to the real pngquant.
  void FakeToolFailingOnFail() {
    const std::string real = SystemPngquant();
    ASSERT_FALSE(real.empty());
    std::ofstream(Tool()) << "#!/bin/sh\n"
                             "case \"$*\" in\n"
                             "  *fail*) echo \"args: $*\"; echo oops >&2; exit 3;;\n"
                             "esac\n"
                             "exec "
                          << real << " \"$@\"\n";
    ::chmod(Tool().c_str(), 0755);
  }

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

TEST_F(CompressTest, TwelveHundredFilesRunInThreeBatches) {
  LinkRealTool();
  const std::string dir = Out("tiles/5");
  std::vector<std::string> files;
  for (int i = 0; i < 1200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d_7.png", i);
    files.push_back((fs::path(dir) / name).string());
    WritePng(files.back(), i);
  }

  CompressResult r = CompressPNGsInDirForPngquant(testutil::StageRun(config_, sink_));
  ASSERT_TRUE(r.Err) << r.Err.error().message();
  EXPECT_EQ(r.Count, 1200);

  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "准备压缩目录: " + dir + " （共 1200 张图片）",
                               "开始压缩 " + dir + " 第 1 ~ 500 个文件",
                               "开始压缩 " + dir + " 第 501 ~ 1000 个文件",
                               "开始压缩 " + dir + " 第 1001 ~ 1200 个文件",
                               "完成压缩目录: " + dir + " （共 1200 张图片）",
                           }));

  // Every file was rewritten in place as a palette PNG of nearly the same
  // pixels (first, batch borders, last).
  for (int i : {0, 499, 500, 999, 1000, 1199}) {
    SCOPED_TRACE(files[i]);
    Decoded d = ReadPng(files[i]);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.palette);
    EXPECT_LE(MaxDeviation(d, i), 24);
  }

  // Every tile compressed: the stage's band is full.
  auto p = Progress();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Step, "压缩切片中");
  EXPECT_EQ(p->Percent, 90);
  EXPECT_EQ(p->Done, 1200);
  EXPECT_EQ(p->Total, 1200);
  EXPECT_EQ(p->TileTotal, 0);
  EXPECT_EQ(p->StartTime, start_);
}

// PNG files under the output folder's tiles count, in either exact case;
// other cases, other files, folders named like PNGs, and the user's own
// files beside the tiles do not, and are never touched.
TEST_F(CompressTest, WhatCountsAsATileInBothOperations) {
  LinkRealTool();
  WritePng(Out("top.png"), 1);
  WritePng(Out("source/1-1.png"), 6);
  WritePng(Out("tiles/3/1_2.png"), 2);
  WritePng(Out("tiles/3/1_3.PNG"), 3);
  WritePng(Out("tiles/3/1_4.Png"), 4);
  WritePng(Out("tiles/4/deep/er/5_5.png"), 5);
  fs::create_directories(Out("tiles/4/folder.png"));
  std::ofstream(Out("demo.html")) << "<html></html>";
  std::ofstream(Out("tiles/3/notes.png.txt")) << "x";
  const std::string mixedCase = ReadBytes(Out("tiles/3/1_4.Png"));
  const std::string top = ReadBytes(Out("top.png"));
  const std::string source = ReadBytes(Out("source/1-1.png"));

  auto counted = CountPNGsInDir(testutil::StageRun(config_));
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, 3);
  EXPECT_EQ(LogMessages().back(), "总切片数: 3");

  CompressResult r = CompressPNGsInDirForPngquant(testutil::StageRun(config_, sink_));
  ASSERT_TRUE(r.Err) << r.Err.error().message();
  EXPECT_EQ(r.Count, 3);
  for (auto [rel, seed] : {std::pair{"tiles/3/1_2.png", 2}, {"tiles/3/1_3.PNG", 3},
                           {"tiles/4/deep/er/5_5.png", 5}}) {
    SCOPED_TRACE(rel);
    Decoded d = ReadPng(Out(rel));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.palette);
    EXPECT_LE(MaxDeviation(d, seed), 24);
  }
  EXPECT_EQ(ReadBytes(Out("tiles/3/1_4.Png")), mixedCase);
  EXPECT_EQ(ReadBytes(Out("demo.html")), "<html></html>");
  EXPECT_EQ(ReadBytes(Out("top.png")), top);
  EXPECT_EQ(ReadBytes(Out("source/1-1.png")), source);
  // The upper-case file was rewritten under its own name, with no
  // lower-case twin left beside it.
  EXPECT_FALSE(fs::exists(Out("tiles/3/1_3.png")));
  auto recount = CountPNGsInDir(testutil::StageRun(config_));
  ASSERT_TRUE(recount);
  EXPECT_EQ(*recount, 3);

  // The three tiles, all compressed.
  auto p = Progress();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Percent, 90);
  EXPECT_EQ(p->Total, 3);
}

// A tile too noisy to reach the quality floor is left as it was by
// pngquant (exit status 99): still a valid tile, counted with the rest of
// its batch, and the log says how many stayed as they were.
TEST_F(CompressTest, TilesBelowTheQualityFloorStayAndCount) {
  LinkRealTool();
  const std::string dir = Out("tiles/9");
  WritePng(dir + "/0_0.png", 1);
  WriteNoisePng(dir + "/0_1.png");
  WritePng(dir + "/0_2.png", 2);
  const std::string noisy = ReadBytes(dir + "/0_1.png");

  CompressResult r = CompressPNGsInDirForPngquant(testutil::StageRun(config_, sink_));
  ASSERT_TRUE(r.Err) << r.Err.error().message();
  EXPECT_EQ(r.Count, 3);
  EXPECT_TRUE(ReadPng(dir + "/0_0.png").palette);
  EXPECT_TRUE(ReadPng(dir + "/0_2.png").palette);
  EXPECT_EQ(ReadBytes(dir + "/0_1.png"), noisy);
  auto log = LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "其中 1 个文件无法在质量要求内压缩，已保留原图"),
            log.end());
}

TEST_F(CompressTest, FailedBatchesAreJoinedAndTheRestStillCompressed) {
  FakeToolFailingOnFail();
  // Folder a: 1000 good files, then "fail-1.png" alone in the third batch.
  const std::string a = Out("tiles/a");
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "a%04d.png", i);
    WritePng((fs::path(a) / name).string(), i);
  }
  WritePng(a + "/fail-1.png", 0);
  // Folder b: one batch of two files that fails.
  const std::string b = Out("tiles/b");
  WritePng(b + "/fail-2.png", 0);
  WritePng(b + "/x.png", 0);
  // Six levels: the stage's records share the 10 points among them.
  config_.PreLevelTilesInfo.emplace();
  for (int64_t z = 1; z <= 6; ++z) (*config_.PreLevelTilesInfo)[z] = {.Level = z};

  CompressResult r = CompressPNGsInDirForPngquant(testutil::StageRun(config_, sink_));
  EXPECT_EQ(r.Count, 1000);
  ASSERT_FALSE(r.Err);

  const std::string opts = "--force --strip --speed 11 --quality 50-100 --ext .png --nofs 256";
  const std::string failA = "压缩失败: exit status 3\n输出: args: " + opts + " " + a +
                            "/fail-1.png\noops\n\n目录: " + a;
  const std::string failB = "压缩失败: exit status 3\n输出: args: " + opts + " " + b +
                            "/fail-2.png " + b + "/x.png\noops\n\n目录: " + b;
  const std::string& got = r.Err.error().message();
  EXPECT_TRUE(got == failA + "; " + failB || got == failB + "; " + failA) << got;

  EXPECT_TRUE(ReadPng(a + "/a0999.png").palette);
  EXPECT_FALSE(ReadPng(b + "/x.png").palette);
  // The batch is logged after its run, failed or not.
  auto log = LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "开始压缩 " + a + " 第 1001 ~ 1001 个文件"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "完成压缩目录: " + b + " （共 2 张图片）"),
            log.end());

  // Whole percents: 80 + 10 * 1000 / 1003 for the tiles compressed,
  // rounded down.
  auto p = Progress();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Percent, 89);
  EXPECT_EQ(p->Done, 1000);
  EXPECT_EQ(p->Total, 1003);
}

TEST_F(CompressTest, CorruptFileFailsItsBatchWithTheToolsOwnOutput) {
  LinkRealTool();
  const std::string dir = Out("tiles/2");
  WritePng(dir + "/0_0.png", 0);
  std::ofstream(dir + "/0_1.png") << "not a png at all";

  CompressResult r = CompressPNGsInDirForPngquant(testutil::StageRun(config_, sink_));
  EXPECT_EQ(r.Count, 0);
  ASSERT_FALSE(r.Err);
  const std::string& msg = r.Err.error().message();
  EXPECT_TRUE(msg.starts_with("压缩失败: exit status ")) << msg;
  EXPECT_TRUE(msg.ends_with("\n目录: " + dir)) << msg;
  const size_t at = msg.find("\n输出: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(msg.find("0_1.png", at), std::string::npos) << "tool output should name the file";
}

// The tool is looked for in the working root's tools, then beside the
// program itself, then on PATH (absolute entries only); a missing tool
// names the first place.
TEST_F(CompressTest, ToolIsLookedForInTheWorkingRootThenBesideTheProgramThenOnPath) {
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (":relative/bin:" + (root_ / "bin").string()).c_str(), 1);
  const std::vector<std::string> places = PngquantPlaces();
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0], Tool());
  EXPECT_EQ(places[1], (fs::path(util::RealExeDir()) / "tools" / "pngquant").string());
  EXPECT_EQ(places[2], (root_ / "bin" / "pngquant").string());
  ::setenv("PATH", oldPath.c_str(), 1);

  // The working root's own tool wins over the one beside the program.
  FakeToolFailingOnFail();
  auto found = FindPngquant();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, Tool());
}

TEST_F(CompressTest, NothingToDoAndMissingOutputFolder) {
  LinkRealTool();
  fs::create_directories(Out("tiles/7"));
  std::ofstream(Out("demo.html")) << "x";

  // No PNG anywhere: no run, no record, no error.
  CompressResult r = CompressPNGsInDirForPngquant(testutil::StageRun(config_, sink_));
  EXPECT_TRUE(r.Err);
  EXPECT_EQ(r.Count, 0);
  EXPECT_FALSE(Progress());
  auto counted = CountPNGsInDir(testutil::StageRun(config_));
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 0);

  // A missing output folder: the compression has nothing to do, the
  // counting fails.
  config_.OutputPath = Out("missing");
  r = CompressPNGsInDirForPngquant(testutil::StageRun(config_, sink_));
  EXPECT_TRUE(r.Err);
  EXPECT_EQ(r.Count, 0);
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

TEST(CompressNames, ToolLivesInToolsBesideTheProgram) {
  testutil::WorkingRoot home;
  home.PointAt("/opt/velto");
  EXPECT_EQ(PngquantToolPath(), "/opt/velto/tools/pngquant");
}

}  // namespace
}  // namespace velto::logic
