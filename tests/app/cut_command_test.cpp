// Cuts in separate processes of the built program, sharing one working
// root: a second process is refused while one cuts, a cut killed with
// SIGKILL reads as interrupted, a stop signal stops a cut at any stage, and
// a compressed cut needs no tool beside the program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "scratch_dir.h"
#include "template_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velto::testutil::ReadText;
using velto::testutil::ScratchDir;
using velto::testutil::WriteText;
namespace testutil = velto::testutil;

const std::string kBusy = "还有未完成的切图任务，请稍后再试！";

// A started program; Wait collects its exit code (-1 when a signal ended it).
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env, const std::string& out, const std::string& err) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  bool started() const { return pid_ > 0; }
  void Kill() { ::kill(pid_, SIGKILL); }
  void Signal(int sig) { ::kill(pid_, sig); }
  int Wait() {
    if (pid_ <= 0) return code_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code_;
  }
  // Wait, but for `limit` at most: false when the program still runs.
  bool WaitFor(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  int code() const { return code_; }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};


class CutProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto image = velto::imaging::Raster::Create(1000, 700);
    ASSERT_TRUE(image);
    for (int y = 0; y < 700; ++y)
      for (int x = 0; x < 1000; ++x) {
        uint8_t* p = image->view().At(x, y);
        p[0] = static_cast<uint8_t>(x / 50 * 12), p[1] = static_cast<uint8_t>(y / 50 * 12);
        p[2] = 90, p[3] = 255;
      }
    fs::create_directories(src_);
    ASSERT_TRUE(velto::imaging::EncodePngFile(src_ + "/1-1.png", image->view()));
  }

  // The environment of a child: the working root, and the given extras.
  std::vector<std::string> Env(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {"VELTO_SLICE_HOME=" + home_.path(), "LANG=C.UTF-8"};
    bool hasPath = false;
    for (const auto& e : extra) hasPath = hasPath || e.starts_with("PATH=");
    if (!hasPath) env.push_back("PATH=/usr/bin:/bin");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  std::vector<std::string> CutArgs(const std::string& output, bool compress) const {
    std::vector<std::string> args = {"cut",   "--source", src_,    "--output", output,
                                     "--lng", "114.25",   "--lat", "30.5",     "--level",
                                     "17"};
    if (compress) args.push_back("--compress");
    return args;
  }

  // Runs the program to its end; standard error's last line in `lastErr`.
  int Run(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv, std::string* lastErr = nullptr,
          std::string* out = nullptr) {
    Child child(program, args, Env(extraEnv), io_ / "out", io_ / "err");
    EXPECT_TRUE(child.started());
    const int code = child.Wait();
    std::string err = ReadText(io_ / "err");
    while (!err.empty() && err.back() == '\n') err.pop_back();
    if (lastErr) *lastErr = err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
    if (out) *out = ReadText(io_ / "out");
    return code;
  }

  ScratchDir home_;
  ScratchDir io_;
  ScratchDir data_;
  const std::string src_ = data_ / "src";
};

// Two processes share the working root's cache: while one cuts, a cut in
// another process is refused with the same words as within one process;
// killed mid-cut, its record reads as an interrupted cut, and the next cut
// runs.
TEST_F(CutProcessTest, OneCutPerWorkingRootAndAKilledCutReadsAsInterrupted) {
  velto::testutil::TemplateServer server("{minLevel}-{maxLevel}", /*hold=*/true);
  const std::vector<std::string> env = {"VELTO_SLICE_CONTENT_SERVER=" + server.Base()};
  Child first(VELTO_SLICE_BINARY, CutArgs(data_ / "out1", false), Env(env), io_ / "first-out",
              io_ / "first-err");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(server.WaitEntered()) << ReadText(io_ / "first-err");

  // Map 1 now waits for its template, holding the lock.
  std::string err;
  EXPECT_EQ(Run(VELTO_SLICE_BINARY, CutArgs(data_ / "out2", false), env, &err), 1);
  EXPECT_EQ(err, kBusy);
  EXPECT_FALSE(fs::exists(data_ / "out2/tiles"));
  std::string answer;
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, {"call", "GetTaskProgress", "1"}, env, &err, &answer), 0) << err;
  EXPECT_NE(answer.find(R"("step":"已跳过切片压缩")"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("interrupted"), std::string::npos) << answer;

  first.Kill();
  first.Wait();
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, {"call", "GetTaskProgress", "1"}, env, &err, &answer), 0) << err;
  EXPECT_NE(answer.find(R"("step":"error")"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("msg":"上次切图未完成（程序已退出），请重新切图。")"), std::string::npos)
      << answer;
  EXPECT_NE(answer.find(R"("interrupted":true)"), std::string::npos) << answer;

  // The lock died with its holder: the map cuts again.
  server.Release();
  EXPECT_EQ(Run(VELTO_SLICE_BINARY, {"cut", "1"}, env, &err), 0) << err;
  EXPECT_EQ(ReadText(data_ / "out1/demo.html"), "15-17");
}

// Ctrl-C (SIGINT) or SIGTERM during a cut stops it as the stop button
// does: "切图已停止" on standard error, exit 128 + the signal, the record
// "已停止".
TEST_F(CutProcessTest, AStopSignalStopsTheCut) {
  struct Case {
    const char* what;
    std::string hold;  // VELTO_SLICE_TEST_HOLD_STEP: the step code to hold at
    bool compress;
    int signal;
  } cases[] = {
      {"SIGINT in row sampling", "rowSampling", false, SIGINT},
      {"SIGTERM in final cutting", "cutting", false, SIGTERM},
      {"SIGINT in compression", "compressing", true, SIGINT},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = {"VELTO_SLICE_TEST_HOLD_STEP=" + c.hold};
    Child cut(VELTO_SLICE_TEST_BINARY, CutArgs(data_ / ("out" + std::to_string(++n)), c.compress),
              Env(env), io_ / "cut-out", io_ / "cut-err");
    ASSERT_TRUE(cut.started());
    const std::string id = std::to_string(n);
    // Wait until the cut is where the case wants it.
    bool there = false;
    for (int i = 0; i < 600 && !there; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string record = ReadText(home_ / ("tasks/" + id + "/progress.json"));
      there = record.find("\"stepCode\": \"" + c.hold + "\"") != std::string::npos &&
              record.find("\"done\": 0,") == std::string::npos;
    }
    ASSERT_TRUE(there) << ReadText(io_ / "cut-err");
    cut.Signal(c.signal);
    EXPECT_EQ(cut.Wait(), 128 + c.signal);
    std::string err = ReadText(io_ / "cut-err");
    while (!err.empty() && err.back() == '\n') err.pop_back();
    EXPECT_TRUE(err.ends_with("已停止。继续：velto-slice cut " + id)) << err;
    const std::string record = ReadText(home_ / ("tasks/" + id + "/progress.json"));
    EXPECT_NE(record.find("\"step\": \"已停止\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"stepCode\": \"stopped\""), std::string::npos) << record;
  }
}

// The test hold is the test program's alone: the program itself never
// reads VELTO_SLICE_TEST_HOLD_STEP and cuts through; the test program
// refuses a hold that names no step instead of cutting without it.
TEST_F(CutProcessTest, OnlyTheTestProgramHoldsACut) {
  std::string err;
  EXPECT_EQ(Run(VELTO_SLICE_BINARY, CutArgs(data_ / "out1", false),
                {"VELTO_SLICE_TEST_HOLD_STEP=rowSampling@start"}, &err),
            0)
      << err;
  EXPECT_TRUE(fs::exists(data_ / "out1/demo.html"));
  EXPECT_NE(ReadText(home_ / "tasks/1/progress.json").find("\"stepCode\": \"done\""), std::string::npos);

  for (const char* hold : {"切片中", "cutting@", "cutting@-1", "done", "rowsampling"}) {
    SCOPED_TRACE(hold);
    EXPECT_EQ(Run(VELTO_SLICE_TEST_BINARY, CutArgs(data_ / "out2", false),
                  {std::string("VELTO_SLICE_TEST_HOLD_STEP=") + hold}, &err),
              2);
    EXPECT_EQ(err, std::string("velto-slice-test: VELTO_SLICE_TEST_HOLD_STEP=") + hold + " names no hold");
  }
  EXPECT_FALSE(fs::exists(data_ / "out2"));
}

// A named pipe among the source images (mkfifo 1-2.png) never holds the
// cut: a stop signal ends the command within a moment whatever the cut is
// at, and a cut left alone fails at once naming the pipe. Should a reader
// wait on the pipe after all, the child is killed (the test fails, the run
// goes on).
TEST_F(CutProcessTest, APipeAmongTheSourcesNeverHoldsTheCut) {
  const std::string pipe = src_ + "/1-2.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const std::string notPlain = "图片验证失败！错误信息：图片 1-2.png 不是普通文件，请将其移出源图文件夹";
  auto lastErr = [&] {
    std::string err = ReadText(io_ / "err");
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
  };

  {
    Child cut(VELTO_SLICE_BINARY, CutArgs(data_ / "out1", false), Env({}), io_ / "out",
              io_ / "err");
    ASSERT_TRUE(cut.started());
    // Once the cut has begun (its record written), or has already ended.
    const std::string record = home_ / "tasks/1/progress.json";
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
      if (cut.WaitFor(std::chrono::milliseconds(10))) break;
    cut.Signal(SIGINT);
    ASSERT_TRUE(cut.WaitFor(std::chrono::seconds(2))) << ReadText(io_ / "err");
    // Stopped, or already refused its image (wrong input: 3).
    EXPECT_TRUE(cut.code() == 130 || cut.code() == 3) << cut.code();
    EXPECT_TRUE(lastErr() == "已停止。继续：velto-slice cut 1" || lastErr() == notPlain) << lastErr();
  }

  Child again(VELTO_SLICE_BINARY, {"cut", "1"}, Env({}), io_ / "out", io_ / "err");
  ASSERT_TRUE(again.started());
  ASSERT_TRUE(again.WaitFor(std::chrono::seconds(10))) << ReadText(io_ / "err");
  EXPECT_EQ(again.code(), 3);  // wrong input: no repeat mends it
  EXPECT_EQ(lastErr(), notPlain);
}

// Numbers typed on the command line are decimal whatever their digits look
// like: a leading zero is no octal and "0x" no hex (config.ini's integers
// keep their own rules). Each accepted case makes a map of an empty source
// folder, so its cut fails at validation with the values already saved.
TEST_F(CutProcessTest, TypedNumbersAreDecimal) {
  const std::string empty = data_ / "empty";
  fs::create_directories(empty);
  // A failed cut is said once, with its stage.
  const std::string noImages =
      "图片验证失败！错误信息：没有找到任何符合 x-x 命名的 png 或 jpg 格式的图片，图片必须 x-x "
      "格式命名，例如：1-1.png";
  const std::string quality = "WebP 质量无效，只能在0-100之间";
  struct Case {
    std::vector<std::string> options;  // after --lng 114.25 --lat 30.5 --level 17
    int code;
    std::string message;  // the last line of standard error
    std::vector<std::string> saved;  // lines of the new map's config.ini
  } cases[] = {
      {{"--level", "010"}, 3, noImages, {"OriginalLevel    = 10\r\n"}},
      {{"--level", "018"}, 3, noImages, {"OriginalLevel    = 18\r\n"}},
      {{"--level", "+5"}, 3, noImages, {"OriginalLevel    = 5\r\n"}},
      {{"--level", "0x12"}, 2, "--level 不是整数：0x12", {}},
      {{"--level", "17.5"}, 2, "--level 不是整数：17.5", {}},
      {{"--level", "-1"}, 3, "原图级别无效，只能在1-22之间", {}},
      {{"--tile", "webp", "--webp-quality", "075"}, 3, noImages, {"WebpQuality      = 75\r\n"}},
      {{"--webp-quality", "0x10"}, 2, quality, {}},
      {{"--lng", "-58,45", "--lat", "-34,6"}, 3, noImages,
       {"StartLng         = -58.45\r\n", "StartLat         = -34.6\r\n"}},
      {{"--lng", "1,234.5"}, 2, "--lng 不是数字：1,234.5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"cut",   "--source", empty,  "--output", data_ / "out",
                                     "--lng", "114.25",   "--lat", "30.5",    "--level", "17"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string err, out;
    EXPECT_EQ(Run(VELTO_SLICE_BINARY, args, {}, &err, &out), c.code);
    EXPECT_EQ(err, c.message);
    if (c.saved.empty()) continue;
    // "地图 1 已创建", then "使用已有的地图 1（…）" for the same folders.
    const size_t at = out.find("地图 ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string id = out.substr(at + 7, out.find_first_not_of("0123456789", at + 7) - at - 7);
    const std::string config = ReadText(home_ / ("tasks/" + id + "/config.ini"));
    for (const std::string& line : c.saved) EXPECT_NE(config.find(line), std::string::npos) << config;
  }

  // A task id too: map 01 is map 1, 0x1 is no id.
  std::string err;
  EXPECT_EQ(Run(VELTO_SLICE_BINARY, {"cut", "01"}, {}, &err), 3);
  EXPECT_EQ(err, noImages);
  EXPECT_EQ(Run(VELTO_SLICE_BINARY, {"cut", "0x1"}, {}, &err), 2);
  EXPECT_EQ(ReadText(io_ / "err").find("地图编号无效：0x1\n"), 0u)
      << ReadText(io_ / "err");
}

// A compressed cut needs no tool of any kind: the program alone in a folder
// of its own, with nothing on PATH, writes palette tiles.
TEST_F(CutProcessTest, ACompressedCutNeedsNoToolBesideTheProgram) {
  const fs::path lonely = data_ / "lonely/velto-slice";
  fs::create_directories(lonely.parent_path());
  std::error_code ec;
  fs::create_hard_link(VELTO_SLICE_BINARY, lonely, ec);
  if (ec) fs::copy_file(VELTO_SLICE_BINARY, lonely);
  const std::vector<std::string> noPath = {"PATH=" + (data_ / "empty-bin")};
  std::string err;
  EXPECT_EQ(Run(lonely.string(), CutArgs(data_ / "out1", true), noPath, &err), 0) << err;
  EXPECT_TRUE(fs::exists(data_ / "out1/demo.html"));
  int tiles = 0;
  for (const auto& e : fs::recursive_directory_iterator(data_ / "out1/tiles")) {
    if (!e.is_regular_file()) continue;
    ++tiles;
    EXPECT_EQ(static_cast<uint8_t>(ReadText(e.path().string()).at(25)), 3) << e.path();
  }
  EXPECT_GT(tiles, 0);
}

// The output settings on the command line: a new map takes them, a saved
// map has them saved (checked as a save is) before it is cut; a value the
// checks refuse fails with the save's words, changes nothing and cuts
// nothing.
TEST_F(CutProcessTest, OutputOptionsAreCheckedThenSavedIntoTheMap) {
  const std::string config = home_ / "tasks/1/config.ini";
  const std::string quality = "WebP 质量无效，只能在0-100之间";
  struct Refused {
    std::vector<std::string> options;
    int code;
    std::string message;
  } refusedNew[] = {
      {{"--format", "zip"}, 3, "输出格式无效（可选：folder、mbtiles、pmtiles）"},
      {{"--tile", "jpg"}, 3, "切片格式无效（可选：png、webp、jpeg）"},
      {{"--tile", "webp", "--webp-quality", "101"}, 3, quality},
      {{"--webp-quality", "-1"}, 3, quality},
      {{"--webp-quality", "high"}, 2, quality},
      {{"--png-deflate", "best"}, 3, "PNG 压缩方式无效（可选：stored、fast、smallest）"},
      {{"--jpeg-quality", "0"}, 3, "JPEG 质量无效，只能在1-100之间"},
      {{"--jpeg-quality", "good"}, 2, "JPEG 质量无效，只能在1-100之间"},
      {{"--background", "white"}, 3, "背景色无效，应为 RRGGBB 形式的十六进制颜色"},
      {{"--layout", "zxy"}, 3, "切片目录结构无效（可选：xy、xyz、tms）"},
      {{"--tile-size", "1024"}, 3, "切片尺寸无效，只能是256或512"},
      {{"--tile-size", "512", "--max-level", "17"}, 3, "最高级别无效，只能在0-16之间"},
      {{"--min-level", "12", "--max-level", "10"}, 3, "最低级别不能高于最高级别"},
      {{"--min-level", "ten"}, 2, "--min-level 不是整数：ten"},
  };
  std::string err;
  for (const Refused& r : refusedNew) {
    SCOPED_TRACE(::testing::PrintToString(r.options));
    std::vector<std::string> args = CutArgs(data_ / "refused", false);
    args.insert(args.end(), r.options.begin(), r.options.end());
    EXPECT_EQ(Run(VELTO_SLICE_BINARY, args, {}, &err), r.code);
    EXPECT_EQ(err, r.message);
    EXPECT_FALSE(fs::exists(config));  // a refused map is not kept
  }

  std::vector<std::string> args = CutArgs(data_ / "out1", false);
  for (const char* o : {"--tile", "webp", "--webp-quality", "75"}) args.push_back(o);
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, args, {}, &err), 0) << err;
  std::string saved = ReadText(config);
  EXPECT_NE(saved.find("Compress         = false\r\nTileFormat       = webp\r\n"
                       "WebpQuality      = 75\r\n\r\n[system]"),
            std::string::npos)
      << saved;

  struct Saved {
    std::vector<std::string> options;
    int code;
    std::string message;  // "" for a cut that ran
  } savedCases[] = {
      {{"--webp-quality", "101"}, 3, quality},
      {{"--format", "tar"}, 3, "输出格式无效（可选：folder、mbtiles、pmtiles）"},
      {{"--layout", "tms", "--tile-size", "384"}, 3, "切片尺寸无效，只能是256或512"},
      {{"--tile"}, 2, ""},
      {{"--coord", "bd09"}, 2, ""},
  };
  for (const Saved& c : savedCases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> cut = {"cut", "1"};
    cut.insert(cut.end(), c.options.begin(), c.options.end());
    const std::string progressBefore = ReadText(home_ / "tasks/1/progress.json");
    EXPECT_EQ(Run(VELTO_SLICE_BINARY, cut, {}, &err), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(err, c.message);
    }
    EXPECT_EQ(ReadText(config), saved);
    EXPECT_EQ(ReadText(home_ / "tasks/1/progress.json"), progressBefore);
  }

  // The publishing settings: saved in the order of the file, each only when
  // not its default; a colour typed with "#" and in lower case is kept as
  // RRGGBB. Cut with a map's whole set of them, then back to the defaults.
  const std::string publishing =
      "WebpQuality      = 75\r\nPngDeflate       = fast\r\nJpegQuality      = 70\r\n"
      "Background       = 00AAFF\r\nTileLayout       = xyz\r\nTilePixels       = 512\r\n"
      "LowestLevel      = 14\r\nHighestLevel     = 16\r\nAttribution      = © 测绘院\r\n"
      "\r\n[system]";
  ASSERT_EQ(Run(VELTO_SLICE_BINARY,
                {"cut", "1", "--attribution", "© 测绘院", "--max-level", "16", "--min-level", "14",
                 "--tile-size", "512", "--layout", "xyz", "--background", "#00aaff",
                 "--jpeg-quality", "70", "--png-deflate", "fast"},
                {}, &err),
            0)
      << err;
  EXPECT_NE(ReadText(config).find(publishing), std::string::npos) << ReadText(config);
  ASSERT_EQ(Run(VELTO_SLICE_BINARY,
                {"cut", "1", "--attribution", "", "--max-level", "0", "--min-level", "0",
                 "--tile-size", "256", "--layout", "xy", "--background", "FFFFFF",
                 "--jpeg-quality", "85", "--png-deflate", "stored"},
                {}, &err),
            0)
      << err;
  EXPECT_EQ(ReadText(config), saved);

  // Lossless again, into an MBTiles file: the default quality leaves the
  // file, the tile format stays.
  ASSERT_EQ(Run(VELTO_SLICE_BINARY,
                {"cut", "1", "--format", "mbtiles", "--webp-quality", "0"}, {}, &err),
            0)
      << err;
  EXPECT_NE(ReadText(config).find("Compress         = false\r\nOutputFormat     = mbtiles\r\n"
                                  "TileFormat       = webp\r\n\r\n[system]"),
            std::string::npos)
      << ReadText(config);
}


// Every file under `folder` (relative path → bytes), leaving out what a cut
// of map `id` stages beside the result.
std::map<std::string, std::string> Snapshot(const std::string& folder, int64_t id) {
  std::map<std::string, std::string> out;
  const std::string staging = "tiles." + std::to_string(id) + ".part";
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).string();
    if (rel.starts_with(staging) || !e.is_regular_file()) continue;
    out[rel] = ReadText(e.path().string());
  }
  return out;
}

// A re-cut keeps the last result until the new one is complete: killed in
// the middle, the last tiles and demo.html are exactly as they were, and
// the next cut finishes and takes their place.
TEST_F(CutProcessTest, AKilledReCutLeavesTheLastResult) {
  const std::string out = data_ / "out";
  std::string err;
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, CutArgs(out, false), {}, &err), 0) << err;
  const auto before = Snapshot(out, 1);
  ASSERT_TRUE(before.contains("demo.html"));
  ASSERT_GT(before.size(), 5u);

  // Another source image: the re-cut starts afresh.
  auto image = velto::imaging::Raster::Create(1000, 700);
  ASSERT_TRUE(image);
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 1000; ++x) {
      uint8_t* p = image->view().At(x, y);
      p[0] = static_cast<uint8_t>(x), p[1] = 40, p[2] = static_cast<uint8_t>(y), p[3] = 255;
    }
  ASSERT_TRUE(velto::imaging::EncodePngFile(src_ + "/1-1.png", image->view()));

  Child cut(VELTO_SLICE_TEST_BINARY, {"cut", "1"}, Env({"VELTO_SLICE_TEST_HOLD_STEP=cutting@3"}),
            io_ / "cut-out", io_ / "cut-err");
  ASSERT_TRUE(cut.started());
  bool there = false;
  for (int i = 0; i < 600 && !there; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string record = ReadText(home_ / "tasks/1/progress.json");
    there = record.find("\"step\": \"切片中\"") != std::string::npos &&
            record.find("\"done\": 0,") == std::string::npos;
  }
  ASSERT_TRUE(there) << ReadText(io_ / "cut-err");
  EXPECT_TRUE(fs::exists(out + "/tiles.1.part/tiles"));
  cut.Kill();
  cut.Wait();
  EXPECT_TRUE(Snapshot(out, 1) == before) << "the killed re-cut changed the last result";

  ASSERT_EQ(Run(VELTO_SLICE_BINARY, {"cut", "1"}, {}, &err), 0) << err;
  const auto after = Snapshot(out, 1);
  EXPECT_NE(after.at("demo.html"), "");
  EXPECT_FALSE(after == before);
  EXPECT_FALSE(fs::exists(out + "/tiles.1.part"));
  EXPECT_FALSE(fs::exists(out + "/tiles.1.old"));
}

// Whether this test may mount a file system of its own (a private mount
// namespace, as root).
bool CanMountPrivately() {
  return ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;
}

// A re-cut on a disk that runs full: a cut whose need is plainly more than
// the disk has is refused before it stages anything; one that runs out of
// space in the middle fails, and either way the last result stays byte for
// byte. The output folder is a small tmpfs mounted in a mount namespace of
// the test's own.
TEST_F(CutProcessTest, AReCutOnAFullDiskLeavesTheLastResult) {
  if (!CanMountPrivately()) GTEST_SKIP() << "no private mount namespace here";
  const std::string out = data_ / "small-disk";
  const std::string big = data_ / "big-src";
  fs::create_directories(out);
  fs::create_directories(big);
  // Noise compresses to nothing: its palette tiles are as big as they come.
  auto noise = velto::imaging::Raster::Create(3000, 3000);
  ASSERT_TRUE(noise);
  uint32_t seed = 7;
  for (int y = 0; y < 3000; ++y)
    for (int x = 0; x < 3000; ++x) {
      uint8_t* p = noise->view().At(x, y);
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
      p[3] = 255;
    }
  ASSERT_TRUE(velto::imaging::EncodePngFile(big + "/1-1.png", noise->view()));

  const std::string report = io_ / "report";
  const std::string script = R"SH(
set -u
mount -t tmpfs -o size=4m tmpfs "$OUT" || exit 90
snap() { (cd "$OUT" && find . -path ./tiles.1.part -prune -o -type f -print | sort | xargs sha256sum); }
"$BIN" cut --source "$SRC" --output "$OUT" --lng 114.25 --lat 30.5 --level 17 --compress 2>/dev/null || exit 91
snap > "$REPORT.before"
# Stored PNG tiles of the big mosaic: plainly too much for the disk.
"$BIN" call UpdateTask "$(printf '{"Id":1,"Name":"n","StartLng":114.25,"StartLat":30.5,"OriginalLevel":17,"SourcePath":"%s","OutputPath":"%s","CoordinateSystem":"wgs84","Compress":false}' "$BIG" "$OUT")" >/dev/null || exit 92
"$BIN" cut 1 2> "$REPORT.refused-err"; echo $? > "$REPORT.refused-code"
[ -e "$OUT/tiles.1.part" ] && echo staged > "$REPORT.refused-staged"
snap > "$REPORT.after-refused"
# Compressed tiles cannot be foretold: this one runs out of space on the way.
"$BIN" call UpdateTask "$(printf '{"Id":1,"Name":"n","StartLng":114.25,"StartLat":30.5,"OriginalLevel":17,"SourcePath":"%s","OutputPath":"%s","CoordinateSystem":"wgs84","Compress":true}' "$BIG" "$OUT")" >/dev/null || exit 93
"$BIN" cut 1 2> "$REPORT.full-err"; echo $? > "$REPORT.full-code"
snap > "$REPORT.after-full"
exit 0
)SH";
  testutil::WriteText(io_ / "script.sh", script);
  const std::string command = "VELTO_SLICE_HOME='" + home_.path() + "' BIN='" VELTO_SLICE_BINARY "' SRC='" + src_ +
                              "' BIG='" + big + "' OUT='" + out + "' REPORT='" + report +
                              "' unshare -m sh " + (io_ / "script.sh");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string before = ReadText(report + ".before");
  ASSERT_NE(before.find("./demo.html"), std::string::npos) << before;
  EXPECT_EQ(ReadText(report + ".refused-code"), "1\n");
  const std::string refused = ReadText(report + ".refused-err");
  EXPECT_NE(refused.find("磁盘空间不足：输出文件夹 " + out + " 需要约 "), std::string::npos) << refused;
  EXPECT_FALSE(fs::exists(report + ".refused-staged"));
  EXPECT_EQ(ReadText(report + ".after-refused"), before);
  EXPECT_EQ(ReadText(report + ".full-code"), "1\n");
  EXPECT_NE(ReadText(report + ".full-err").find("No space left on device"), std::string::npos)
      << ReadText(report + ".full-err");
  EXPECT_EQ(ReadText(report + ".after-full"), before);
}

// A map whose cut runs in another process (a terminal's `velto-slice cut`)
// cannot be deleted from here: its record, cache and cut stay untouched.
TEST_F(CutProcessTest, AMapCuttingInAnotherProcessIsNotDeleted) {
  Child cut(VELTO_SLICE_TEST_BINARY, CutArgs(data_ / "out", false),
            Env({"VELTO_SLICE_TEST_HOLD_STEP=cutting"}), io_ / "cut-out", io_ / "cut-err");
  ASSERT_TRUE(cut.started());
  bool there = false;
  for (int i = 0; i < 600 && !there; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    there = ReadText(home_ / "tasks/1/progress.json").find("\"step\": \"切片中\"") != std::string::npos;
  }
  ASSERT_TRUE(there) << ReadText(io_ / "cut-err");
  std::string err;
  EXPECT_EQ(Run(VELTO_SLICE_BINARY, {"call", "DeleteTask", "1"}, {}, &err), 1);
  EXPECT_EQ(err, "该地图正在切图，请先停止切图");
  EXPECT_TRUE(fs::exists(home_ / "tasks/1/config.ini"));
  EXPECT_TRUE(fs::exists(home_ / "cache/1/journal.json"));

  cut.Signal(SIGINT);
  EXPECT_EQ(cut.Wait(), 128 + SIGINT);
  // Stopped, the map can go, with what its cut kept.
  EXPECT_EQ(Run(VELTO_SLICE_BINARY, {"call", "DeleteTask", "1"}, {}, &err), 0) << err;
  EXPECT_FALSE(fs::exists(home_ / "tasks/1"));
  EXPECT_FALSE(fs::exists(home_ / "cache/1"));
  EXPECT_FALSE(fs::exists(data_ / "out/tiles.1.part"));
}

}  // namespace

namespace {

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

// The command line as a user meets it: every option checked before
// anything is made, messages in Chinese (each once, the value checks with
// their choices), the map's log entries once each on standard output with
// readable times and without the developers' lines, nothing on standard
// error when it is no terminal, and the same command run again after a stop
// going on with the same map.
TEST_F(CutProcessTest, TheCommandLineSaysEachThingOnce) {
  const std::string out = data_ / "out";
  // An option given twice takes its last value.
  auto args = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {"cut", "--source", src_, "--output", out, "--lng", "114.25",
                                  "--lat", "30.5", "--level", "17"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Refusal {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string firstErr;  // standard error's first line
  } refusals[] = {
      {"a level out of range", args({"--level", "25"}), 3, "原图级别无效，只能在1-22之间"},
      {"an output folder inside the source", args({"--output", src_ + "/out"}), 3,
       "输出文件夹不能是源图文件夹或位于源图文件夹内"},
      {"a tile format", args({"--tile", "gif"}), 3, "切片格式无效（可选：png、webp、jpeg）"},
      {"a coordinate system", args({"--coord", "WGS84"}), 3,
       "坐标系无效（可选：wgs84、cgcs2000、gcj02、bd09）"},
      {"a missing source", {"cut", "--output", out, "--lng", "1", "--lat", "1"}, 2,
       "缺少必需的选项：--source、--level"},
      {"an unknown option", args({"--colour"}), 2, "未知选项：--colour"},
      {"a map that is not there", {"cut", "99"}, 3, "地图 99 不存在：任务配置文件不存在"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    std::string lastErr, stdOut;
    EXPECT_EQ(Run(VELTO_SLICE_BINARY, r.args, {}, &lastErr, &stdOut), r.code);
    EXPECT_EQ(Lines(ReadText(io_ / "err")).at(0), r.firstErr);
    EXPECT_EQ(stdOut, "");
    EXPECT_FALSE(fs::exists(out)) << "a refused command made the output folder";
    EXPECT_FALSE(fs::exists(src_ + "/out"));
    EXPECT_FALSE(fs::exists(home_ / "tasks/1")) << "a refused command kept a map";
  }

  // Stopped in final cutting: the last line says how to go on.
  Child cut(VELTO_SLICE_TEST_BINARY, args({}), Env({"VELTO_SLICE_TEST_HOLD_STEP=cutting"}),
            io_ / "cut-out", io_ / "cut-err");
  ASSERT_TRUE(cut.started());
  bool there = false;
  for (int i = 0; i < 600 && !there; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    there = ReadText(home_ / "tasks/1/progress.json").find("\"step\": \"切片中\"") != std::string::npos;
  }
  ASSERT_TRUE(there) << ReadText(io_ / "cut-err");
  cut.Signal(SIGINT);
  EXPECT_EQ(cut.Wait(), 128 + SIGINT);
  EXPECT_EQ(ReadText(io_ / "cut-err"), "已停止。继续：velto-slice cut 1\n");
  EXPECT_EQ(Lines(ReadText(io_ / "cut-out")).at(0), "地图 1 已创建");

  // The same command again goes on with map 1; standard error, no
  // terminal, stays empty.
  std::string lastErr, stdOut;
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, args({}), {}, &lastErr, &stdOut), 0) << lastErr;
  EXPECT_EQ(ReadText(io_ / "err"), "");
  const std::vector<std::string> lines = Lines(stdOut);
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[0], "使用已有的地图 1（src）：源图文件夹和输出文件夹相同");
  std::string list;
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, {"call", "GetTaskList"}, {}, &lastErr, &list), 0);
  EXPECT_EQ(list.find("\"Id\":2"), std::string::npos) << "a second map: " << list;

  // Every entry of the map's log once, as the log has it but for its times;
  // nothing of the developers'.
  std::vector<std::string> entries(lines.begin() + 1, lines.end());
  std::vector<std::string> logged = Lines(ReadText(home_ / "logs/tasks/1.log"));
  std::erase_if(logged, [](const std::string& l) {
    const std::string m = l.size() > 20 ? l.substr(20) : l;
    return m == "切图核心参数列表" || m == "追加核心参数" || (m.find("：") != std::string::npos &&
           (m.starts_with("TaskId") || m.starts_with("SourcePath") || m.starts_with("OutputPath") ||
            m.starts_with("CachePath") || m.starts_with("PreCutSize") || m.starts_with("OriginalLevel") ||
            m.starts_with("StartLat") || m.starts_with("StartLng") || m.starts_with("maxRow") ||
            m.starts_with("maxCol")));
  });
  ASSERT_EQ(entries.size(), logged.size()) << stdOut;
  bool resumed = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i]);
    EXPECT_EQ(entries[i].substr(0, 20), logged[i].substr(0, 20));
    const size_t took = logged[i].find("耗时：");
    if (took == std::string::npos) {
      EXPECT_EQ(entries[i], logged[i]);
    } else {
      EXPECT_EQ(entries[i].substr(0, took), logged[i].substr(0, took));
      EXPECT_NE(entries[i].find("秒", took), std::string::npos);
      EXPECT_EQ(entries[i].find_first_of("mnµ", took), std::string::npos) << "a time as the log writes it";
    }
    resumed = resumed || entries[i].ends_with("继续上次未完成的切图");
  }
  EXPECT_TRUE(resumed) << stdOut;
  EXPECT_EQ(stdOut.find("PreCutSize"), std::string::npos);
  EXPECT_EQ(stdOut.find("StartCutTiles"), std::string::npos);
  EXPECT_EQ(stdOut.find(".log\n"), std::string::npos);

  // --verbose shows them.
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, {"cut", "1", "--verbose"}, {}, &lastErr, &stdOut), 0) << lastErr;
  EXPECT_NE(stdOut.find("\tPreCutSize：1000\n"), std::string::npos) << stdOut;
}

// --dry-run prints the estimate and makes nothing: no map, no output
// folder, no option saved into a saved map, no cut.
TEST_F(CutProcessTest, ADryRunPrintsTheEstimateAndMakesNothing) {
  const std::string config = home_ / "tasks/1/config.ini";
  std::string err, out;
  std::vector<std::string> args = CutArgs(data_ / "dry", false);
  args.push_back("--dry-run");
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, args, {}, &err, &out), 0) << err;
  EXPECT_NE(out.find("切图估算"), std::string::npos) << out;
  EXPECT_NE(out.find("合计"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(data_ / "dry"));
  EXPECT_FALSE(fs::exists(config));

  ASSERT_EQ(Run(VELTO_SLICE_BINARY, CutArgs(data_ / "out", false), {}, &err), 0) << err;
  const std::string saved = ReadText(config);
  const std::string progress = ReadText(home_ / "tasks/1/progress.json");
  ASSERT_EQ(Run(VELTO_SLICE_BINARY, {"cut", "1", "--tile", "webp", "--dry-run"}, {}, &err, &out), 0) << err;
  EXPECT_NE(out.find("WebP 无损"), std::string::npos) << out;
  EXPECT_EQ(ReadText(config), saved);
  EXPECT_EQ(ReadText(home_ / "tasks/1/progress.json"), progress);
  // A refused option is refused as a save refuses it.
  EXPECT_EQ(Run(VELTO_SLICE_BINARY, {"cut", "1", "--format", "zip", "--dry-run"}, {}, &err), 3);
  EXPECT_EQ(err, "输出格式无效");
}
