// Stopping a cut at every stage, and the next cut resuming where it stopped
// with the very tiles an uninterrupted cut makes. Cuts are held at a stage
// with the test hold of the progress records (VELTO_SLICE_TEST_HOLD_STEP)
// and stopped through the bound operation, as the window's button does.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "logic/progress.h"
#include "models/json_codec.h"
#include "logic/start.h"
#include "net/content_server.h"
#include "hold_step.h"
#include "test_hold.h"
#include "scratch_dir.h"
#include "task/task_store.h"
#include "template_server.h"
#include "working_root.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using models::CutStep;
using testutil::ReadText;

const std::string kTemplate = "{minLevel}|{maxLevel}";

using testutil::HoldAt;

// A picture with gradients, a pattern and translucent spots, so that every
// level and the compressed tiles have something to get wrong.
void WriteImage(const std::string& path, int w, int h, int seed) {
  auto r = imaging::Raster::Create(w, h);
  ASSERT_TRUE(r);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = r->view().At(x, y);
      p[0] = static_cast<uint8_t>((x * 7 + seed * 40) % 256);
      p[1] = static_cast<uint8_t>((y * 5 + seed * 60) % 256);
      p[2] = static_cast<uint8_t>(128 + 127 * std::sin(x / 30.0));
      p[3] = static_cast<uint8_t>((x + y) % 97 ? 255 : 90);
    }
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(imaging::EncodePngFile(path, r->view()));
}

class StopResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status entered = root_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
    ASSERT_TRUE(net::SetContentServerBase(server_->Base()));
    WriteImage(src_ + "/1-1.png", 1000, 1000, 1);
    WriteImage(src_ + "/1-2.png", 700, 1000, 2);
    WriteImage(src_ + "/2-1.png", 1000, 600, 3);
    WriteImage(src_ + "/2-2.png", 700, 600, 4);
  }
  void TearDown() override { net::ClearContentServerBase(); }

  int64_t NewTask(const std::string& output, bool compress, double lng = 117.02331,
                  const std::string& source = "") {
    fs::create_directories(output);
    models::TaskConfig c;
    c.Name = "t";
    c.StartLng = lng;
    c.StartLat = 25.07682;
    c.OriginalLevel = 17;
    c.SourcePath = source.empty() ? src_ : source;
    c.OutputPath = output;
    c.CoordinateSystem = "wgs84";
    c.Compress = compress;
    auto id = task::Create(c);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  static Status Cut(int64_t id) {
    ::testing::internal::CaptureStdout();
    Status s = StartCutTiles(id);
    ::testing::internal::GetCapturedStdout();
    return s;
  }

  // Starts a cut of `id` on a thread of its own and returns once it is
  // held as `hold` says (test_hold.h; "@start": before the stage's first
  // unit).
  std::future<Status> CutHeldAt(int64_t id, const std::string& hold) {
    auto job = std::async(std::launch::async, [id] { return StartCutTiles(id); });
    const auto where = testutil::StepHold::Parse(hold);
    EXPECT_TRUE(where) << hold;
    for (int i = 0; i < 3000 && where; ++i) {
      auto p = LoadTaskProgressByID(id);
      if (p && p->Step == where->step() && p->Total > 0 && p->Done >= where->at()) break;
      if (job.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    }
    return job;
  }

  app::CallOutcome Stop(int64_t id) { return app_.Call("StopCutTiles", app::Json::array({id})); }

  // Cuts `id` until it is held at `hold`, then stops it as the stop button
  // does; the cut ends with "切图已停止".
  void CutAndStopAt(int64_t id, const std::string& hold) {
    HoldAt holding(hold);
    ::testing::internal::CaptureStdout();
    auto job = CutHeldAt(id, hold);
    EXPECT_TRUE(Stop(id).Ok);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(job.get().error().message(), "切图已停止");
  }

  // Every file under <output>/tiles: relative path → bytes.
  static std::map<std::string, std::string> Tiles(const std::string& output) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(output + "/tiles"))
      if (e.is_regular_file())
        out[fs::relative(e.path(), output + "/tiles").generic_string()] = ReadText(e.path().string());
    return out;
  }

  std::vector<std::string> TaskLog(int64_t id) {
    std::vector<std::string> out;
    if (auto lines = LoadTaskLogLinesByID(id))
      for (const auto& l : *lines) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }
  static bool Has(const std::vector<std::string>& log, const std::string& prefix) {
    for (const auto& l : log)
      if (l.starts_with(prefix)) return true;
    return false;
  }

  testutil::WorkingRoot root_;
  testutil::ScratchDir data_;
  const std::string src_ = data_ / "src";
  std::optional<testutil::TemplateServer> server_{std::in_place, kTemplate};
  app::App app_;
};

// A stop at any stage ends the cut within its unit of work: the record
// reads "已停止" at the percent reached, the log says so, the tiles written
// stay, and the map's cache keeps its journal for the next cut.
TEST_F(StopResumeTest, StopAtEveryStage) {
  struct Case {
    const char* step;
    bool compress;
    int64_t low, high;  // the band the stopped percent lies in
  } cases[] = {
      {"rowSampling", false, 20, 40},
      {"downscaling", false, 40, 60},
      {"cutting", false, 60, 80},
      {"compressing", true, 80, 90},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string out = data_ / ("out" + std::to_string(++n));
    const int64_t id = NewTask(out, c.compress);
    std::future<Status> job;
    {
      HoldAt hold(c.step);
      ::testing::internal::CaptureStdout();
      job = CutHeldAt(id, c.step);
      auto held = LoadTaskProgressByID(id);
      ASSERT_TRUE(held);
      ASSERT_EQ(models::CutStepCode(held->Step), c.step);
      EXPECT_EQ(RunningCutTaskId(), id);

      app::CallOutcome stopped = Stop(id);
      // The call resolved once the job had ended.
      EXPECT_FALSE(CutRunning());
      ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(stopped.Ok) << stopped.Error;
      EXPECT_TRUE(stopped.Result.is_null());
    }
    ASSERT_EQ(job.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Status result = job.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "切图已停止");
    EXPECT_FALSE(CutRunning());

    auto record = LoadTaskProgressByID(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Step, CutStep::kStopped);
    EXPECT_GE(record->Percent, c.low);
    EXPECT_LE(record->Percent, c.high);
    EXPECT_EQ(TaskLog(id).back(), "切图已停止");
    EXPECT_TRUE(fs::exists(root_ / ("cache/" + std::to_string(id) + "/journal.json")));
    EXPECT_FALSE(fs::exists(out + "/demo.html"));
  }
  // Nothing is cutting now.
  app::CallOutcome none = Stop(1);
  EXPECT_FALSE(none.Ok);
  EXPECT_EQ(none.Error, "该地图没有正在进行的切图");
}

// The preview page waits on the content server: a stop ends that wait too.
TEST_F(StopResumeTest, StopWhileThePreviewTemplateIsFetched) {
  server_.reset();
  server_.emplace(kTemplate, /*hold=*/true);
  ASSERT_TRUE(net::SetContentServerBase(server_->Base()));
  const std::string out = data_ / "out";
  const int64_t id = NewTask(out, false);
  ::testing::internal::CaptureStdout();
  auto job = std::async(std::launch::async, [id] { return StartCutTiles(id); });
  ASSERT_TRUE(server_->WaitEntered());
  app::CallOutcome stopped = Stop(id);
  EXPECT_FALSE(CutRunning());
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(stopped.Ok) << stopped.Error;
  ASSERT_EQ(job.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(job.get().error().message(), "切图已停止");
  EXPECT_EQ(LoadTaskProgressByID(id)->Step, CutStep::kStopped);
  server_->Release();
}

// Stopped at the start or in the middle of any stage, the next cut of the
// same map resumes (reusing what the journal names) and its tiles are byte
// for byte those of a cut never stopped, compressed ones included.
TEST_F(StopResumeTest, ResumedCutsMakeTheTilesOfAnUninterruptedOne) {
  const std::string refOut = data_ / "reference";
  const int64_t ref = NewTask(refOut, true);
  ASSERT_TRUE(Cut(ref));
  const auto reference = Tiles(refOut);
  ASSERT_GT(reference.size(), 20u);

  struct Case {
    const char* hold;
    const char* reused;  // a line the resumed cut's log starts with ("": none)
  } cases[] = {
      {"rowSampling@start", ""},
      {"rowSampling", ""},
      {"downscaling@start", "复用上次的预切片：第 17 级"},
      {"downscaling", "复用上次的预切片：第 17 级"},
      {"cutting@start", "复用上次的预切片：第 16 级"},
      {"cutting", "复用上次的预切片：第 14 级"},
      // Well into the top level: its first tile rows are kept.
      {"cutting@130", "复用上次的切片：第 17 级"},
      {"compressing@start", "复用上次的切片：第 17 级"},
      {"compressing", "复用上次的切片：第 14 级"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    const std::string out = data_ / ("resumed" + std::to_string(++n));
    const int64_t id = NewTask(out, true);
    CutAndStopAt(id, c.hold);
    Status resumed = Cut(id);
    ASSERT_TRUE(resumed) << resumed.error().message();
    const auto log = TaskLog(id);
    EXPECT_TRUE(Has(log, "继续上次未完成的切图"));
    if (*c.reused) {
      EXPECT_TRUE(Has(log, c.reused)) << "no line starting " << c.reused;
    }
    EXPECT_FALSE(Has(log, "源图或参数已变化"));
    const auto tiles = Tiles(out);
    EXPECT_EQ(tiles.size(), reference.size());
    EXPECT_TRUE(tiles == reference) << "the resumed cut's tiles differ";
    EXPECT_FALSE(fs::exists(root_ / ("cache/" + std::to_string(id))));
  }
}

// A resumed cut's time used counts what its earlier runs spent (the
// journal keeps it, a stop writing the run's time last) and says how much
// that was, from the first record after the journal is opened to the
// summary. A journal written before the time was kept still resumes, with
// no earlier time.
TEST_F(StopResumeTest, AResumedCutCountsItsEarlierRunsTime) {
  using Json = models::Json;
  const std::string out = data_ / "timed";
  const int64_t id = NewTask(out, true);
  const std::string journalPath = root_ / ("cache/" + std::to_string(id) + "/journal.json");
  auto journal = [&] { return Json::parse(ReadText(journalPath)); };

  CutAndStopAt(id, "cutting");
  const auto stopped = LoadTaskProgressByID(id);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->EarlierMs, 0);
  const int64_t first = journal().value("elapsedMs", int64_t{-1});
  EXPECT_GT(first, 0);
  EXPECT_LE(first, stopped->ElapsedMs);

  // An earlier run of 40 s, as the journal would tell after a long one.
  Json j = journal();
  j["elapsedMs"] = 40000;
  testutil::WriteText(journalPath, j.dump());
  {
    HoldAt holding("compressing");
    ::testing::internal::CaptureStdout();
    auto job = CutHeldAt(id, "compressing");
    const auto held = LoadTaskProgressByID(id);
    EXPECT_TRUE(Stop(id).Ok);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(job.get().error().message(), "切图已停止");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->Step, CutStep::kCompressing);
    EXPECT_EQ(held->EarlierMs, 40000);
    EXPECT_GE(held->ElapsedMs, 40000);
  }
  const int64_t second = journal().value("elapsedMs", int64_t{0});
  EXPECT_GT(second, 40000);

  ASSERT_TRUE(Cut(id));
  const auto done = LoadTaskProgressByID(id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Step, CutStep::kDone);
  EXPECT_EQ(done->EarlierMs, second);
  ASSERT_TRUE(done->Summary);
  EXPECT_GT(done->Summary->ElapsedMs, second);
  EXPECT_TRUE(Has(TaskLog(id), "继续上次未完成的切图"));

  // The journal of an earlier version, without the time.
  const std::string oldOut = data_ / "untimed";
  const int64_t old = NewTask(oldOut, true);
  CutAndStopAt(old, "cutting");
  const std::string oldPath = root_ / ("cache/" + std::to_string(old) + "/journal.json");
  Json untimed = Json::parse(ReadText(oldPath));
  untimed.erase("elapsedMs");
  testutil::WriteText(oldPath, untimed.dump());
  ASSERT_TRUE(Cut(old));
  EXPECT_TRUE(Has(TaskLog(old), "继续上次未完成的切图"));
  EXPECT_FALSE(Has(TaskLog(old), "源图或参数已变化"));
  EXPECT_EQ(LoadTaskProgressByID(old)->EarlierMs, 0);
  EXPECT_EQ(ReadText(root_ / ("tasks/" + std::to_string(old) + "/progress.json")).find("earlierMs"),
            std::string::npos);
}

// Before a resumed cut reuses anything, it checks that what its journal
// names is still there: tiles deleted or changed, a tiles folder gone, a
// pre-tile deleted or damaged, or a journal that claims more than was done
// are all done again, and the cut ends with the very tiles of a cut never
// stopped, never with fewer.
TEST_F(StopResumeTest, AResumeChecksWhatItReuses) {
  const std::string refOut = data_ / "checked-reference";
  ASSERT_TRUE(Cut(NewTask(refOut, true)));
  const auto reference = Tiles(refOut);
  ASSERT_GT(reference.size(), 20u);

  using Json = models::Json;
  auto staged = [&](const std::string& out, int64_t id) {
    return out + "/tiles." + std::to_string(id) + ".part/tiles";
  };
  auto cache = [&](int64_t id) { return root_ / ("cache/" + std::to_string(id)); };
  auto editJournal = [&](int64_t id, const std::function<void(Json&)>& edit) {
    const std::string path = cache(id) + "/journal.json";
    Json j = Json::parse(ReadText(path));
    edit(j);
    testutil::WriteText(path, j.dump());
  };
  struct Case {
    const char* what;
    const char* hold;
    std::function<void(const std::string& out, int64_t id)> tamper;
    const char* redone;  // a line the resumed cut's log starts with
  } cases[] = {
      {"every third tile deleted", "compressing@start",
       [&](const std::string& out, int64_t id) {
         int n = 0;
         for (const auto& e : fs::recursive_directory_iterator(staged(out, id)))
           if (e.is_regular_file() && n++ % 3 == 0) fs::remove(e.path());
       },
       "上次的切片不完整：第 "},
      {"the tiles folder removed", "compressing@start",
       [&](const std::string& out, int64_t id) { fs::remove_all(staged(out, id)); },
       "上次的切片不完整：第 14 级应有"},
      {"a tile rewritten with other bytes", "compressing@start",
       [&](const std::string& out, int64_t id) {
         auto tile = std::find_if(reference.begin(), reference.end(),
                                  [](const auto& t) { return t.first.starts_with("16/"); });
         ASSERT_NE(tile, reference.end());
         testutil::WriteText(staged(out, id) + "/" + tile->first, "x");
       },
       "上次的切片有改动：第 16 级"},
      {"the tiles of strips already cut deleted", "cutting@130",
       [&](const std::string& out, int64_t id) { fs::remove_all(staged(out, id) + "/17"); },
       "上次的切片不完整：第 17 级有"},
      {"a top-level pre-tile deleted", "cutting@start",
       [&](const std::string&, int64_t id) { fs::remove(cache(id) + "/17/2-2.vpt"); },
       "上次的预切片不完整：第 17 级有 1 张缺失或损坏，重新采样 1 张源图"},
      {"a lower pre-tile damaged", "cutting@start",
       [&](const std::string&, int64_t id) {
         const std::string path = cache(id) + "/15/1-1.vpt";
         std::string bytes = ReadText(path);
         bytes[bytes.size() / 2] ^= 0x5a;
         testutil::WriteText(path, bytes);
       },
       "上次的预切片不完整：第 15 级有 1 张缺失或损坏，重新生成这一级"},
      {"a journal that claims more than was done", "downscaling@start",
       [&](const std::string&, int64_t id) {
         editJournal(id, [](Json& j) {
           j["built"] = Json::array({14, 15, 16});
           j["cut"]["14"] = Json::array({5, 12345});
         });
       },
       "上次的预切片不完整：第 14 级"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = data_ / ("checked" + std::to_string(++n));
    const int64_t id = NewTask(out, true);
    CutAndStopAt(id, c.hold);
    c.tamper(out, id);
    Status resumed = Cut(id);
    ASSERT_TRUE(resumed) << resumed.error().message();
    const auto log = TaskLog(id);
    EXPECT_TRUE(Has(log, "继续上次未完成的切图"));
    EXPECT_TRUE(Has(log, c.redone)) << "no line starting " << c.redone;
    const auto tiles = Tiles(out);
    EXPECT_EQ(tiles.size(), reference.size());
    EXPECT_TRUE(tiles == reference) << "the resumed cut's tiles differ";
    auto record = LoadTaskProgressByID(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Step, CutStep::kDone);
    EXPECT_EQ(record->TileTotal, static_cast<int64_t>(reference.size()));
  }
}

// A mosaic of one image builds its lower levels while it is sampled; stopped
// in the middle of that or right after it, the next cut resumes with the
// same tiles as a cut never stopped.
TEST_F(StopResumeTest, AOneImageMosaicResumesAroundItsStreamedLevels) {
  const std::string single = data_ / "single";
  WriteImage(single + "/1-1.png", 1900, 1700, 5);
  const std::string refOut = data_ / "single-reference";
  const int64_t ref = NewTask(refOut, false, 117.02331, single);
  ASSERT_TRUE(Cut(ref));
  const auto reference = Tiles(refOut);
  ASSERT_GT(reference.size(), 10u);
  int n = 0;
  for (const char* hold : {"rowSampling", "downscaling@start", "cutting"}) {
    SCOPED_TRACE(hold);
    const std::string out = data_ / ("single-resumed" + std::to_string(++n));
    const int64_t id = NewTask(out, false, 117.02331, single);
    CutAndStopAt(id, hold);
    Status resumed = Cut(id);
    ASSERT_TRUE(resumed) << resumed.error().message();
    EXPECT_TRUE(Tiles(out) == reference) << "the resumed cut's tiles differ";
  }
  // Its top level's tiles were cut from the decoded rows, no pre-tiles kept
  // for them: gone before the resume, the image is sampled again.
  const std::string out = data_ / "single-tampered";
  const int64_t id = NewTask(out, false, 117.02331, single);
  CutAndStopAt(id, "cutting");
  fs::remove_all(out + "/tiles." + std::to_string(id) + ".part/tiles/17");
  Status resumed = Cut(id);
  ASSERT_TRUE(resumed) << resumed.error().message();
  const auto log = TaskLog(id);
  EXPECT_TRUE(Has(log, "上次的切片不完整：第 17 级")) << "the missing tiles went unnoticed";
  EXPECT_TRUE(Has(log, "第 17 级的切片随横向采样生成"));
  EXPECT_TRUE(Tiles(out) == reference) << "the resumed cut's tiles differ";
}

// A cut stopped with other settings or other source files does not resume:
// the next cut says so and starts afresh.
TEST_F(StopResumeTest, ChangedSourcesOrSettingsStartAfresh) {
  struct Case {
    const char* what;
    std::function<void(int64_t id)> change;
  } cases[] = {
      {"a source image touched",
       [&](int64_t) {
         fs::last_write_time(src_ + "/2-2.png",
                             fs::last_write_time(src_ + "/2-2.png") + std::chrono::seconds(5));
       }},
      {"another longitude",
       [&](int64_t id) {
         auto c = task::GetConfig(id);
         ASSERT_TRUE(c);
         c->StartLng += 0.001;
         ASSERT_TRUE(task::Update(*c));
       }},
      {"a journal that cannot be read",
       [&](int64_t id) {
         testutil::WriteText(root_ / ("cache/" + std::to_string(id) + "/journal.json"), "{not json");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = data_ / ("afresh" + std::to_string(++n));
    const int64_t id = NewTask(out, false);
    CutAndStopAt(id, "cutting");
    c.change(id);
    Status again = Cut(id);
    ASSERT_TRUE(again) << again.error().message();
    const auto log = TaskLog(id);
    EXPECT_TRUE(Has(log, "源图或参数已变化，重新开始切图"));
    EXPECT_FALSE(Has(log, "继续上次未完成的切图"));
    EXPECT_FALSE(Has(log, "复用上次的"));
  }
}

// Deleting a map that is cutting stops the cut first and takes the cache
// a stop would have kept with the map; another map's kept cache stays.
TEST_F(StopResumeTest, DeletingAMapThatIsCuttingStopsItFirst) {
  const int64_t kept = NewTask(data_ / "kept", false);
  CutAndStopAt(kept, "cutting");
  const int64_t id = NewTask(data_ / "gone", false);
  HoldAt hold("downscaling");
  ::testing::internal::CaptureStdout();
  auto job = CutHeldAt(id, "downscaling");
  app::CallOutcome deleted = app_.Call("DeleteTask", app::Json::array({id}));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(deleted.Ok) << deleted.Error;
  EXPECT_FALSE(CutRunning());
  ASSERT_EQ(job.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(job.get().error().message(), "切图已停止");
  EXPECT_FALSE(fs::exists(task::TaskDir(id)));
  EXPECT_FALSE(fs::exists(root_ / ("cache/" + std::to_string(id))));
  EXPECT_TRUE(fs::exists(root_ / ("cache/" + std::to_string(kept) + "/journal.json")));
}

}  // namespace
}  // namespace velto::logic
