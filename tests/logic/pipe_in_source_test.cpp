// A named pipe among a map's source images (mkfifo 1-2.png): opening it for
// reading would wait for a writer that never comes. Every opener of source
// images refuses it at once, validation names it, and a cut with one fails
// at once; its stop still answers within a moment whatever the cut is at.
// Each body runs under RunUnlessStuckOnPipes, so a wait fails the test
// instead of holding the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "fifo_guard.h"
#include "image_fixtures.h"
#include "imaging/image_decode.h"
#include "imaging/image_header.h"
#include "logic/progress.h"
#include "logic/start.h"
#include "logic/validate.h"
#include "scratch_dir.h"
#include "stage_run.h"
#include "task/task_store.h"
#include "working_root.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kNotPlain = "图片 1-2.png 不是普通文件，请将其移出源图文件夹";

class PipeInSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status s = root_.Enter();
    ASSERT_TRUE(s) << s.error().message();
    fs::create_directories(src_);
    testutil::WriteText(src_ + "/1-1.png", testing::PngHeader(1000, 1000));
    ASSERT_EQ(::mkfifo(pipe_.c_str(), 0644), 0);
  }

  int64_t NewTask() {
    fs::create_directories(root_ / "out");
    models::TaskConfig c;
    c.Name = "t";
    c.StartLng = 114.25;
    c.StartLat = 30.5;
    c.OriginalLevel = 18;
    c.SourcePath = src_;
    c.OutputPath = root_ / "out";
    c.CoordinateSystem = "wgs84";
    auto id = task::Create(c);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  testutil::WorkingRoot root_;
  const std::string src_ = root_ / "src";
  const std::string pipe_ = src_ + "/1-2.png";
};

TEST_F(PipeInSourceTest, ImageOpenersRefuseWithoutWaiting) {
  const std::string link = root_ / "link.png";
  fs::create_symlink(pipe_, link);
  testutil::RunUnlessStuckOnPipes(
      [&] {
        // A character device is no plain file either.
        for (const std::string& path : {pipe_, link, std::string("/dev/null")}) {
          SCOPED_TRACE(path);
          const std::string want = "open " + path + ": not a regular file";
          auto header = imaging::ReadImageHeader(path);
          ASSERT_FALSE(header);
          EXPECT_EQ(header.error().message(), want);
          auto decoder = imaging::BandDecoder::OpenFile(path);
          ASSERT_FALSE(decoder);
          EXPECT_EQ(decoder.error().message(), want);
          auto whole = imaging::DecodeImageFile(path);
          ASSERT_FALSE(whole);
          EXPECT_EQ(whole.error().message(), want);
        }
      },
      {pipe_});
}

TEST_F(PipeInSourceTest, ValidationNamesThePipe) {
  testutil::RunUnlessStuckOnPipes(
      [&] {
        models::TaskConfig config;
        config.Id = 1;
        config.SourcePath = src_;
        auto grid = ValidateInputImages(testutil::StageRun(config));
        ASSERT_FALSE(grid);
        EXPECT_EQ(grid.error().message(), kNotPlain);
      },
      {pipe_});
}

// The stop button answers within a moment: the cut either has already
// failed on the pipe or ends on the stop; either way the next cut may
// start. Then a cut left alone fails at once, naming the pipe.
TEST_F(PipeInSourceTest, TheCutFailsAtOnceAndItsStopAnswers) {
  const int64_t id = NewTask();
  testutil::RunUnlessStuckOnPipes(
      [&] {
        ::testing::internal::CaptureStdout();
        auto job = std::async(std::launch::async, [id] { return StartCutTiles(id); });
        // Until the cut has begun (or already ended).
        for (int i = 0; i < 500 && !CutRunning(); ++i)
          if (job.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) break;
        const auto asked = Clock::now();
        Status stopped = StopCutTiles(id);
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
        if (!stopped) {
          EXPECT_EQ(stopped.error().message(), "该地图没有正在进行的切图");
        }
        const bool ended = job.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended);
        Status result = job.get();
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message() == kNotPlain ||
                    result.error().message() == "切图已停止")
            << result.error().message();
        EXPECT_FALSE(CutRunning());

        ::testing::internal::CaptureStdout();
        const auto started = Clock::now();
        result = StartCutTiles(id);
        const auto took = Clock::now() - started;
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), kNotPlain);
        EXPECT_LT(took, std::chrono::seconds(2));
        auto record = LoadTaskProgressByID(id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->Msg, "图片验证失败！错误信息：" + kNotPlain);
      },
      {pipe_});
}

}  // namespace
}  // namespace velto::logic
