// The cut job end to end on a small generated mosaic in a temporary working
// root: the log lines in order, the final progress record, the tiles, the
// preview page and the clean-up; the refusal of a second job while one runs;
// validation and later-stage failures.
#include "logic/start.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback_port.h"
#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "log/log.h"
#include "logic/progress.h"
#include "models/general_config.h"
#include "net/content_server.h"
#include "scratch_dir.h"
#include "template_server.h"
#include "task/task_store.h"
#include "util/geo.h"
#include "util/number_format.h"
#include "working_root.h"
#include "util/sys_file.h"


namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using models::CutStep;
using testutil::ReadText;
using testutil::ScratchDir;
using testutil::WriteText;

const std::string kSeparator = "-------------------------------------------------------------";
const std::string kBusy = "还有未完成的切图任务，请稍后再试！";
const std::string kTemplate =
    "{centerLng}|{centerLat}|{minLevel}|{maxLevel}|{corrdType}|{OriginalCoordinateSystem}";

// The content server of these tests serves kTemplate.
class TemplateServer : public testutil::TemplateServer {
 public:
  explicit TemplateServer(bool hold = false) : testutil::TemplateServer(kTemplate, hold) {}
};


void WriteOpaquePng(const std::string& path, int w, int h) {
  fs::create_directories(fs::path(path).parent_path());
  auto r = imaging::Raster::Create(w, h);
  ASSERT_TRUE(r) << r.error().message();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = r->view().At(x, y);
      // Blocks of few colours, which the quantiser reduces within its quality.
      p[0] = static_cast<uint8_t>(x / 100 * 20);
      p[1] = static_cast<uint8_t>(y / 100 * 20);
      p[2] = 128;
      p[3] = 255;
    }
  auto s = imaging::EncodePngFile(path, r->view());
  ASSERT_TRUE(s) << s.error().message();
}

// Every PNG file under `dir`, recursively.
int64_t CountPngs(const fs::path& dir) {
  int64_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".png") ++n;
  return n;
}

// A working root (VELTO_SLICE_HOME) with logging and the task store under
// it and the content server pointed at the test's template server.
class CutJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status s = root_.Enter();
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE(net::SetContentServerBase(server_->Base()));
  }
  void TearDown() override { net::ClearContentServerBase(); }

  // The 2 x 2 mosaic: 1000x1000, 300x1000 over 1000x200, 300x200.
  void WriteMosaic(const std::string& dir) {
    WriteOpaquePng(dir + "/1-1.png", 1000, 1000);
    WriteOpaquePng(dir + "/1-2.png", 300, 1000);
    WriteOpaquePng(dir + "/2-1.png", 1000, 200);
    WriteOpaquePng(dir + "/2-2.png", 300, 200);
  }

  int64_t CreateTask(const std::string& source, const std::string& output, bool compress,
                     const std::string& coords = "cgcs2000") {
    models::TaskConfig c;
    c.Name = "t";
    c.StartLng = 114.25;
    c.StartLat = 30.5;
    c.OriginalLevel = 18;
    c.SourcePath = source;
    c.OutputPath = output;
    c.CoordinateSystem = coords;
    c.Compress = compress;
    auto id = task::Create(c);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : 0;
  }

  std::string ConfigPath(int64_t id) const { return root_ / ("tasks/" + std::to_string(id) + "/config.ini"); }
  std::string ProgressPath(int64_t id) const {
    return root_ / ("tasks/" + std::to_string(id) + "/progress.json");
  }
  std::string LogPath(int64_t id) const { return root_ / ("logs/tasks/" + std::to_string(id) + ".log"); }

  // The messages of the task's log, without their time and TAB.
  std::vector<std::string> TaskLog(int64_t id) {
    auto lines = LoadTaskLogLinesByID(id);
    EXPECT_TRUE(lines) << lines.error().message();
    std::vector<std::string> out;
    if (!lines) return out;
    for (const auto& l : *lines) {
      auto tab = l.find('\t');
      out.push_back(tab == std::string::npos ? l : l.substr(tab + 1));
    }
    return out;
  }

  testutil::WorkingRoot root_;
  std::optional<TemplateServer> server_{std::in_place};
};

// Index of the first line at or after `from` that equals `text` (or starts
// with it, for `prefix`); lines.size() when none does.
size_t Find(const std::vector<std::string>& lines, size_t from, const std::string& text,
            bool prefix = false) {
  for (size_t i = from; i < lines.size(); ++i)
    if (prefix ? lines[i].starts_with(text) : lines[i] == text) return i;
  return lines.size();
}

TEST_F(CutJobTest, WholeCutOfATwoByTwoMosaic) {
  const std::string src = root_ / "src";
  const std::string out = root_ / "out";
  WriteMosaic(src);
  fs::create_directories(out + "/x");
  // A saved path with repeated separators and dot segments is cleaned.
  const int64_t id = CreateTask(root_.path() + "//src/./", out + "/x/..", /*compress=*/true);
  ASSERT_GT(id, 0);
  const std::string configBefore = ReadText(ConfigPath(id));

  ::testing::internal::CaptureStdout();
  Status s = StartCutTiles(id);
  const std::string console = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(CutRunning());

  const int64_t tiles = CountPngs(fs::path(out) / "tiles");
  EXPECT_GT(tiles, 0);
  // Every tile was quantised as it was written: a palette PNG.
  for (const auto& e : fs::recursive_directory_iterator(fs::path(out) / "tiles")) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(static_cast<uint8_t>(ReadText(e.path().string()).at(25)), 3) << e.path();
  }
  auto progress = LoadTaskProgressByID(id);
  ASSERT_TRUE(progress) << progress.error().message();
  EXPECT_EQ(progress->Step, CutStep::kDone);
  EXPECT_EQ(progress->Percent, 100);
  EXPECT_EQ(progress->TileTotal, tiles);
  EXPECT_EQ(progress->Msg, "");

  // The log: the opening block exactly, then the steps in order.
  const auto log = TaskLog(id);
  const std::vector<std::string> head = {
      "正在准备，请稍等....",
      kSeparator,
      "开始切图，任务ID：" + std::to_string(id),
      kSeparator,
      "切图核心参数列表",
      "TaskId：" + std::to_string(id),
      "SourcePath：" + src,
      "OutputPath：" + out,
      "CachePath：" + (root_ / ("cache/" + std::to_string(id))),
      "PreCutSize：1000",
      "OriginalLevel：18",
      "StartLat：30.5",
      "StartLng：114.25",
  };
  ASSERT_GE(log.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + head.size()), head);
  size_t at = Find(log, head.size(), "追加核心参数");
  ASSERT_LT(at + 2, log.size());
  EXPECT_EQ(log[at + 1], "maxRow：2");
  EXPECT_EQ(log[at + 2], "maxCol：2");
  const std::vector<std::pair<std::string, bool>> steps = {
      {"图片验证通过", false},       {"开始横向采样...", false},
      {"横向采样完成；耗时：", true}, {"开始向下采样...", false},
      {"向下采样完成；耗时：", true}, {"开始切片...", false},
      {"切片完成；耗时：", true},     {"开始压缩切片...", false},
      {"压缩切片完成；耗时：", true}, {"开始删除临时文件...", false},
      {"删除临时文件完成；耗时：", true}, {"开始生成预览文件...", false},
      {"生成预览文件完成；耗时：", true},
      {"执行完成 TaskId=" + std::to_string(id) + " 总耗时：", true},
  };
  for (const auto& [text, prefix] : steps) {
    at = Find(log, at + 1, text, prefix);
    ASSERT_LT(at, log.size()) << "missing in order: " << text;
  }
  EXPECT_TRUE(log[at].ends_with("，输出切片数量：" + std::to_string(tiles))) << log[at];
  // The compression stage takes stock level by level.
  const size_t stock = Find(log, 0, "压缩切片 第 18 级，", /*prefix=*/true);
  EXPECT_LT(Find(log, 0, "开始压缩切片..."), stock);
  EXPECT_LT(stock, Find(log, 0, "压缩切片完成；耗时：", true));
  ASSERT_EQ(at + 2, log.size());
  EXPECT_EQ(log.back(), kSeparator);
  EXPECT_EQ(Find(log, 0, "图片压缩未开启，已跳过"), log.size());

  // The parameter blocks are in the task log only.
  EXPECT_NE(console.find("StartCutTiles 开始切图"), std::string::npos);
  EXPECT_NE(console.find("图片验证通过"), std::string::npos);
  EXPECT_EQ(console.find("切图核心参数列表"), std::string::npos);
  EXPECT_EQ(console.find("PreCutSize："), std::string::npos);
  EXPECT_EQ(console.find("追加核心参数"), std::string::npos);

  // The preview page: the lowest level is the lowest tile folder.
  int64_t minLevel = 99;
  for (const auto& e : fs::directory_iterator(fs::path(out) / "tiles"))
    minLevel = std::min<int64_t>(minLevel, std::stoll(e.path().filename().string()));
  const util::LngLat center = util::CalculateImageCenter(1300, 1200, 18, 114.25, 30.5);
  EXPECT_EQ(ReadText(out + "/demo.html"),
            util::FormatFloat(center.Lng) + "|" + util::FormatFloat(center.Lat) + "|" +
                std::to_string(minLevel) + "|18|gps84|cgcs2000");
  EXPECT_LT(minLevel, 18);
  EXPECT_TRUE(fs::is_directory(fs::path(out) / "tiles/18"));

  EXPECT_FALSE(fs::exists(root_ / "cache"));
  EXPECT_EQ(ReadText(ConfigPath(id)), configBefore);
}

// A corner south of the equator and west of Greenwich (Buenos Aires): the
// tiles are named where the Web-Mercator formulas put the mosaic, and the
// corner's pixel lands at its offset inside the first tile.
TEST_F(CutJobTest, ACutSouthWestOfGreenwichNamesTilesWhereTheGridPutsThem) {
  const double lng = -58.3816, lat = -34.6037;
  const int64_t top = 15, width = 1000, height = 700;
  const std::string src = root_ / "src";
  const std::string out = root_ / "out";
  WriteOpaquePng(src + "/1-1.png", static_cast<int>(width), static_cast<int>(height));
  fs::create_directories(out);
  models::TaskConfig c;
  c.Name = "布宜诺斯艾利斯";
  c.StartLng = lng;
  c.StartLat = lat;
  c.OriginalLevel = top;
  c.SourcePath = src;
  c.OutputPath = out;
  c.CoordinateSystem = "wgs84";
  auto id = task::Create(c);
  ASSERT_TRUE(id) << id.error().message();
  ::testing::internal::CaptureStdout();
  Status s = StartCutTiles(*id);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s) << s.error().message();

  // The corner on the grid of level z, by the standard formulas.
  struct Corner {
    int64_t x, y, px, py;
  };
  auto corner = [&](int64_t z) {
    const double n = std::pow(2.0, static_cast<double>(z));
    const double x = (lng + 180) / 360 * n;
    const double y = (1 - std::asinh(std::tan(lat * M_PI / 180)) / M_PI) / 2 * n;
    return Corner{static_cast<int64_t>(std::floor(x)), static_cast<int64_t>(std::floor(y)),
                  static_cast<int64_t>(std::floor((x - std::floor(x)) * 256)),
                  static_cast<int64_t>(std::floor((y - std::floor(y)) * 256))};
  };
  auto names = [&](int64_t z) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(fs::path(out) / "tiles" / std::to_string(z)))
      found.insert(e.path().filename().string());
    return found;
  };
  // The top level: every tile the opaque mosaic touches, and no other.
  const Corner k = corner(top);
  std::set<std::string> expected;
  for (int64_t y = k.y; y <= k.y + (k.py + height - 1) / 256; ++y)
    for (int64_t x = k.x; x <= k.x + (k.px + width - 1) / 256; ++x)
      expected.insert(std::to_string(x) + "_" + std::to_string(y) + ".png");
  EXPECT_EQ(names(top), expected);
  // The corner's pixel is the mosaic's first; the one up and left of it is
  // outside the mosaic.
  auto first = imaging::DecodeImageFile(out + "/tiles/15/" + std::to_string(k.x) + "_" +
                                        std::to_string(k.y) + ".png");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_GT(k.px, 0);
  ASSERT_GT(k.py, 0);
  EXPECT_EQ(first->view().At(static_cast<int>(k.px), static_cast<int>(k.py))[3], 255);
  EXPECT_EQ(first->view().At(static_cast<int>(k.px - 1), static_cast<int>(k.py - 1))[3], 0);
  // Every lower level starts at the corner's tile of that level.
  for (int64_t z = top - 1; z >= 13; --z) {
    SCOPED_TRACE(z);
    const Corner l = corner(z);
    int64_t minX = INT64_MAX, minY = INT64_MAX;
    for (const std::string& name : names(z)) {
      minX = std::min<int64_t>(minX, std::stoll(name.substr(0, name.find('_'))));
      minY = std::min<int64_t>(minY, std::stoll(name.substr(name.find('_') + 1)));
    }
    EXPECT_EQ(minX, l.x);
    EXPECT_EQ(minY, l.y);
  }
}

TEST_F(CutJobTest, SecondJobIsRefusedWhileOneRunsAndAcceptedAfterwards) {
  server_.reset();
  server_.emplace(/*hold=*/true);
  ASSERT_TRUE(net::SetContentServerBase(server_->Base()));
  const std::string src = root_ / "src";
  const std::string out = root_ / "out";
  WriteMosaic(src);
  fs::create_directories(out);
  fs::create_directories(root_ / "empty");
  fs::create_directories(root_ / "out2");
  const int64_t first = CreateTask(src, out, /*compress=*/false, "gcj02");
  const int64_t other = CreateTask(root_ / "empty", root_ / "out2", false);

  std::promise<Status> done;
  std::thread job([&] { done.set_value(StartCutTiles(first)); });
  const bool held = server_->WaitEntered();
  if (held) {
    // The first job now waits for its template, inside the preview step.
    EXPECT_TRUE(CutRunning());
    EXPECT_EQ(RunningCutTaskId(), first);
    const std::string progress = ReadText(ProgressPath(first));
    const std::string log = ReadText(LogPath(first));
    const auto outBefore = CountPngs(out);
    for (int64_t id : {first, other}) {
      ::testing::internal::CaptureStdout();
      Status s = StartCutTiles(id);
      const std::string console = ::testing::internal::GetCapturedStdout();
      EXPECT_FALSE(s);
      if (!s) {
        EXPECT_EQ(s.error().message(), kBusy);
      }
      EXPECT_EQ(console, "");
    }
    EXPECT_EQ(ReadText(ProgressPath(first)), progress);
    EXPECT_EQ(ReadText(LogPath(first)), log);
    EXPECT_FALSE(fs::exists(ProgressPath(other)));
    EXPECT_FALSE(fs::exists(LogPath(other)));
    EXPECT_EQ(CountPngs(out), outBefore);
    EXPECT_TRUE(CutRunning());
  }
  server_->Release();
  job.join();
  ASSERT_TRUE(held) << "the first job never asked for its template";
  Status s = done.get_future().get();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(CutRunning());
  EXPECT_EQ(RunningCutTaskId(), 0);

  // Without compression: counting, and the page keeps an unlisted type.
  auto progress = LoadTaskProgressByID(first);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Step, CutStep::kDone);
  EXPECT_EQ(progress->TileTotal, CountPngs(fs::path(out) / "tiles"));
  const auto log = TaskLog(first);
  EXPECT_LT(Find(log, 0, "图片压缩未开启，已跳过"), log.size());
  EXPECT_EQ(Find(log, 0, "开始压缩切片..."), log.size());
  EXPECT_TRUE(ReadText(out + "/demo.html").ends_with("|18|gcj02|gcj02"));

  // Once the first job has ended a new call starts (and fails validation).
  s = StartCutTiles(other);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message(), kBusy);
  EXPECT_TRUE(fs::exists(ProgressPath(other)));
}

TEST_F(CutJobTest, ValidationFailureLeavesOutputUntouched) {
  struct Case {
    std::string file;  // empty: no file at all
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "没有找到任何符合 x-x 命名的 png 或 jpg 格式的图片，图片必须 x-x 格式命名，例如：1-1.png"},
      {"1-a.png", "非法文件名格式: 1-a.png"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string src = root_ / ("src" + std::to_string(n));
    const std::string out = root_ / ("out" + std::to_string(n));
    ++n;
    fs::create_directories(src);
    if (!c.file.empty()) WriteText(src + "/" + c.file, "x");
    WriteText(out + "/tiles/18/1_1.png", "old tile");
    WriteText(out + "/demo.html", "old page");
    WriteText(out + "/progress.json", "{}");
    const int64_t id = CreateTask(src, out, false);

    Status s = StartCutTiles(id);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_FALSE(CutRunning());

    auto progress = LoadTaskProgressByID(id);
    ASSERT_TRUE(progress) << progress.error().message();
    EXPECT_EQ(progress->Step, CutStep::kError);
    EXPECT_EQ(progress->Percent, 0);
    EXPECT_EQ(progress->TileTotal, 0);
    EXPECT_EQ(progress->Msg, "图片验证失败！错误信息：" + c.error);
    const auto log = TaskLog(id);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "图片验证失败！错误信息：" + c.error);
    EXPECT_EQ(Find(log, 0, "图片验证通过"), log.size());

    EXPECT_EQ(ReadText(out + "/tiles/18/1_1.png"), "old tile");
    EXPECT_EQ(ReadText(out + "/demo.html"), "old page");
    EXPECT_EQ(ReadText(out + "/progress.json"), "{}");
  }
}

// In a mosaic of many images, the one that cannot be decoded is named;
// validation reads headers only and lets it through.
TEST_F(CutJobTest, RowSamplingFailureNamesTheImage) {
  const std::string src = root_ / "src";
  const std::string out = root_ / "out";
  WriteMosaic(src);
  fs::create_directories(out);
  const std::string broken = src + "/2-1.png";
  const std::string whole = ReadText(broken);
  WriteText(broken, whole.substr(0, whole.size() / 2));
  const int64_t id = CreateTask(src, out, false);

  Status s = StartCutTiles(id);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "解码图片 " + broken + " 失败: png: unexpected EOF");
  const std::string line = "横向采样失败！错误信息：" + s.error().message() + "；";
  auto progress = LoadTaskProgressByID(id);
  ASSERT_TRUE(progress) << progress.error().message();
  EXPECT_EQ(progress->Step, CutStep::kError);
  EXPECT_EQ(progress->Msg, line);
  EXPECT_EQ(TaskLog(id).back(), line);
  EXPECT_FALSE(CutRunning());
}

// A content server that is down when the preview page is made: the record
// says so, the tiles stay where they were cut, and the cache keeps its
// journal, so the next cut (the server back) finishes without cutting a
// tile again.
TEST_F(CutJobTest, PreviewFailureKeepsTheWorkForTheNextCut) {
  ASSERT_TRUE(net::SetContentServerBase("http://127.0.0.1:" +
                                         std::to_string(testutil::UnusedLoopbackPort())));
  const std::string src = root_ / "src";
  const std::string out = root_ / "out";
  WriteMosaic(src);
  fs::create_directories(out);
  const int64_t id = CreateTask(src, out, false);

  Status s = StartCutTiles(id);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("请求模板失败: ")) << s.error().message();
  EXPECT_FALSE(CutRunning());
  auto progress = LoadTaskProgressByID(id);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Step, CutStep::kError);
  EXPECT_EQ(progress->Percent, 0);
  EXPECT_EQ(progress->Msg, "生成预览文件失败！错误信息：" + s.error().message());
  EXPECT_EQ(TaskLog(id).back(), progress->Msg);
  // Stages already finished stay done: the tiles wait beside the last
  // result, which an unfinished cut never replaces.
  EXPECT_GT(CountPngs(fs::path(out) / ("tiles." + std::to_string(id) + ".part/tiles")), 0);
  EXPECT_EQ(CountPngs(fs::path(out) / "tiles"), 0);
  EXPECT_FALSE(fs::exists(out + "/demo.html"));
  EXPECT_TRUE(fs::exists(root_ / ("cache/" + std::to_string(id) + "/journal.json")));
  const auto failedLog = TaskLog(id);
  EXPECT_EQ(std::count(failedLog.begin(), failedLog.end(), "开始删除临时文件..."), 0);

  net::ClearContentServerBase();
  ASSERT_TRUE(StartCutTiles(id));
  const auto log = TaskLog(id);
  EXPECT_NE(std::find(log.begin(), log.end(), "继续上次未完成的切图"), log.end());
  for (const auto& line : log) EXPECT_FALSE(line.starts_with("生成最终切片")) << line;
  EXPECT_GT(CountPngs(fs::path(out) / "tiles"), 0);
  EXPECT_TRUE(fs::exists(out + "/demo.html"));
  EXPECT_FALSE(fs::exists(root_ / "cache"));
  EXPECT_EQ(LoadTaskProgressByID(id)->Step, models::CutStep::kDone);
}

// config.ini may be edited by hand after a save: a cut checks the saved
// record again, in the order of a save, before it touches anything (no log,
// no progress record, no file).
TEST_F(CutJobTest, SavedSettingsAreCheckedAgainBeforeACut) {
  const std::string src = root_ / "src";
  const std::string out = root_ / "out";
  WriteMosaic(src);
  fs::create_directories(out);
  WriteText(out + "/demo.html", "old page");
  // A cut with an empty output path used to work in the process's own
  // folder; that folder's tiles must survive.
  const std::string cwd = root_ / "cwd";
  WriteText(cwd + "/tiles/keep.png", "keep");
  const fs::path oldCwd = fs::current_path();
  fs::current_path(cwd);
  struct Case {
    const char* what;
    std::function<void(models::TaskConfig&)> change;
    const char* message;
  } cases[] = {
      {"level 0", [](auto& c) { c.OriginalLevel = 0; }, "原图级别无效，只能在1-22之间"},
      {"level -5", [](auto& c) { c.OriginalLevel = -5; }, "原图级别无效，只能在1-22之间"},
      {"lng NaN", [](auto& c) { c.StartLng = std::nan(""); },
       "左上角经度无效，允许范围：-180 ~ 180（不含端点）"},
      {"lng 500", [](auto& c) { c.StartLng = 500; }, "左上角经度无效，允许范围：-180 ~ 180（不含端点）"},
      {"lat 89", [](auto& c) { c.StartLat = 89; },
       "左上角纬度无效，允许范围：-85.05112878 ~ 85.05112878（不含端点）"},
      {"gcj02 west of Greenwich", [](auto& c) { c.CoordinateSystem = "gcj02"; c.StartLng = -0.5; },
       "左上角经度无效，允许范围：0 ~ 180（不含端点）"},
      {"coordinate system mars", [](auto& c) { c.CoordinateSystem = "mars"; }, "坐标系无效"},
      {"output format zip", [](auto& c) { c.OutputFormat = "zip"; }, "输出格式无效"},
      {"tile format gif", [](auto& c) { c.TileFormat = "gif"; }, "切片格式无效"},
      {"webp quality 101", [](auto& c) { c.TileFormat = "webp"; c.WebpQuality = 101; },
       "WebP 质量无效，只能在0-100之间"},
      {"archive name of 300 bytes", [](auto& c) { c.OutputFormat = "mbtiles"; c.Name = std::string(300, 'n'); },
       "地图名称过长，无法作为归档文件名（最多 222 字节，一个汉字占 3 字节）"},
      {"empty output", [](auto& c) { c.OutputPath = ""; }, "请选择输出文件夹"},
      {"output is the source", [&](auto& c) { c.OutputPath = src; },
       "输出文件夹不能是源图文件夹或位于源图文件夹内"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    models::TaskConfig c;
    c.Name = "t";
    c.StartLng = 114.25;
    c.StartLat = 30.5;
    c.OriginalLevel = 18;
    c.SourcePath = src;
    c.OutputPath = out;
    c.CoordinateSystem = "wgs84";
    k.change(c);
    auto id = task::Create(c);  // stored as is, like a hand edit
    ASSERT_TRUE(id) << id.error().message();

    ::testing::internal::CaptureStdout();
    Status st = StartCutTiles(*id);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), k.message);
    EXPECT_FALSE(CutRunning());
    EXPECT_FALSE(fs::exists(LogPath(*id)));
    EXPECT_FALSE(fs::exists(ProgressPath(*id)));
  }
  fs::current_path(oldCwd);
  EXPECT_EQ(ReadText(cwd + "/tiles/keep.png"), "keep");
  EXPECT_EQ(ReadText(out + "/demo.html"), "old page");
  EXPECT_FALSE(fs::exists(out + "/tiles"));
  EXPECT_FALSE(fs::exists(root_ / "cache"));
}

// A mosaic with nothing visible cuts no tile: that is a failure of final
// cutting, never "已完成" with a count of 0.
TEST_F(CutJobTest, ACutThatWritesNoTileFails) {
  const std::string src = root_ / "src";
  const std::string out = root_ / "out";
  auto clear = imaging::Raster::Create(1000, 600);
  ASSERT_TRUE(clear);
  fs::create_directories(src);
  ASSERT_TRUE(imaging::EncodePngFile(src + "/1-1.png", clear->view()));
  fs::create_directories(out);
  const int64_t id = CreateTask(src, out, false);

  ::testing::internal::CaptureStdout();
  Status st = StartCutTiles(id);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st);
  const std::string why = "没有生成任何切片：源图没有不透明的像素，或全部位于瓦片网格之外";
  EXPECT_EQ(st.error().message(), why);
  auto progress = LoadTaskProgressByID(id);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Step, CutStep::kError);
  EXPECT_EQ(progress->Msg, "切片失败！错误信息：" + why);
  EXPECT_FALSE(fs::exists(out + "/demo.html"));
}

// What the cut will need is checked before the previous result is cleared:
// a "tiles" that is a plain file (or any output the cut cannot write) fails
// the cut at once and the last good result stays.
TEST_F(CutJobTest, AnUnwritableOutputFailsBeforeThePreviousResultIsCleared) {
  const std::string src = root_ / "src";
  const std::string out = root_ / "out";
  WriteMosaic(src);
  WriteText(out + "/tiles", "not a folder");
  WriteText(out + "/demo.html", "old page");
  const int64_t id = CreateTask(src, out, false);

  ::testing::internal::CaptureStdout();
  Status st = StartCutTiles(id);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir " + out + "/tiles: not a directory");
  auto progress = LoadTaskProgressByID(id);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Step, CutStep::kError);
  EXPECT_EQ(progress->Msg, "切图准备失败！错误信息：" + st.error().message());
  EXPECT_EQ(ReadText(out + "/demo.html"), "old page");
  EXPECT_EQ(ReadText(out + "/tiles"), "not a folder");
}

TEST_F(CutJobTest, TaskWithoutConfigWritesNothing) {
  Status s = StartCutTiles(999);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "任务配置文件不存在");
  EXPECT_FALSE(CutRunning());
  EXPECT_FALSE(fs::exists(LogPath(999)));
  EXPECT_FALSE(fs::exists(ProgressPath(999)));
  EXPECT_FALSE(fs::exists(root_ / "tasks/999"));
}

}  // namespace
}  // namespace velto::logic
