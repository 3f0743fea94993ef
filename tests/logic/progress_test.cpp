/*
 * Covers the progress record file and the task-progress answer built from it. EncodeProgressFile
 * writes a byte-exact JSON text with a fixed key order, local-zone RFC 3339 times, shortest number
 * forms and escaped strings. DecodeProgressFile reads it back leniently, taking the step by code
 * before label. The ProgressTest fixture saves records with SaveTaskProgressToDisk or
 * SaveTaskProgress in a working root, then reads them through LoadTaskProgressByID or the app's
 * "GetTaskProgress" call, which joins the task's log lines. A running step is trusted only while a
 * CutLock for that task is held.
 */
#include "logic/progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "app/app.h"
#include "fifo_guard.h"
#include "log/log.h"
#include "logic/cut_lock.h"
#include "logic/progress_codec.h"
#include "scratch_dir.h"
#include "task/task_store.h"
#include "util/time_format.h"
#include "working_root.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using models::CutStep;
using models::TaskProgress;
using namespace std::chrono;

// Switches the process's time zone for one test.
class ScopedTz {
 public:
  // The previous TZ is kept before overwriting. tzset makes the C library's local-time conversions
  // pick up the new zone at once.
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Restores the exact earlier state: an unset TZ is unset again rather than set to an empty
  // value.
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Holds nullopt when TZ was not set at construction.
  std::optional<std::string> old_;
};

// Builds the instant from UTC calendar fields. The cast to system_clock's own tick truncates any
// nanoseconds finer than that tick.
system_clock::time_point Utc(int y, unsigned mo, unsigned d, int h, int mi, int s,
                             int64_t ns = 0) {
  auto t = sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
  return time_point_cast<system_clock::duration>(t);
}

// Encodes a record that has only Percent set, and cuts out what follows `"percent": ` (11
// characters) up to the next ",\n", giving the number exactly as written. A failed encode returns
// "error: " plus the message, so the table can also compare failures.
std::string PercentText(double v) {
  TaskProgress p;
  p.Percent = v;
  auto text = EncodeProgressFile(p);
  if (!text) return "error: " + text.error().message();
  size_t at = text->find("\"percent\": ");
  size_t end = text->find(",\n", at);
  return text->substr(at + 11, end - at - 11);
}

TEST(ProgressFile, FixedRecordByteForByte) {
  ScopedTz tz("CST-8");
  TaskProgress p;
  p.TaskID = 7;
  p.Step = CutStep::kCompressing;
  p.Percent = 63.5;
  p.TileTotal = 1234;
  p.StartTime = Utc(2026, 4, 10, 7, 46, 6, 346346800);
  p.Msg = "切片失败！错误信息：\"x\"\\y\n\tz";
  auto text = EncodeProgressFile(p);
  ASSERT_TRUE(text);
  // CST-8 is UTC+8 in POSIX form, so 07:46:06.3463468 UTC is written as 15:46:06.3463468+08:00.
  // The unset lastUpdate is written as the zero time, the unset etaMs as -1, and logs and summary
  // as null.
  EXPECT_EQ(*text,
            "{\n"
            "  \"taskId\": 7,\n"
            "  \"step\": \"压缩切片中\",\n"
            "  \"percent\": 63.5,\n"
            "  \"titleTotal\": 1234,\n"
            "  \"startTime\": \"2026-04-10T15:46:06.3463468+08:00\",\n"
            "  \"lastUpdate\": \"0001-01-01T00:00:00Z\",\n"
            "  \"msg\": \"切片失败！错误信息：\\\"x\\\"\\\\y\\n\\tz\",\n"
            "  \"logs\": null,\n"
            "  \"done\": 0,\n"
            "  \"total\": 0,\n"
            "  \"elapsedMs\": 0,\n"
            "  \"etaMs\": -1,\n"
            "  \"summary\": null,\n"
            "  \"stepCode\": \"compressing\"\n"
            "}");

  // A finished cut's record carries its summary on one line, and it reads
  // back.
  p.Step = CutStep::kDone;
  p.Done = 3;
  p.Total = 9;
  p.ElapsedMs = 61500;
  p.EtaMs = 0;
  p.Summary = models::CutSummary{
      .OutputPath = "D:/out <1>",
      .Tiles = 3,
      .Bytes = 4096,
      .ElapsedMs = 61500,
      .Levels = {{.Level = 9, .Tiles = 2, .Bytes = 3000}, {.Level = 8, .Tiles = 1, .Bytes = 1096}}};
  text = EncodeProgressFile(p);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  \"summary\": {\"outputPath\": \"D:/out \\u003c1\\u003e\", \"tiles\": 3, "
                       "\"bytes\": 4096, \"elapsedMs\": 61500, \"levels\": [{\"level\": 9, "
                       "\"tiles\": 2, \"bytes\": 3000}, {\"level\": 8, \"tiles\": 1, \"bytes\": 1096}]},\n"
                       "  \"stepCode\": \"done\"\n}"),
            std::string::npos)
      << *text;
  TaskProgress back = DecodeProgressFile(*text);
  EXPECT_EQ(back.Step, CutStep::kDone);
  EXPECT_EQ(back.Summary, p.Summary);
  EXPECT_EQ(back.Done, 3);
  EXPECT_EQ(back.Total, 9);
  EXPECT_EQ(back.ElapsedMs, 61500);
  EXPECT_EQ(back.EtaMs, 0);
  // With no earlierMs key in the text, EarlierMs decodes to 0.
  EXPECT_EQ(back.EarlierMs, 0);

  // A resumed cut's record names its earlier runs' time after the summary;
  // the records of every other cut keep the form above.
  p.EarlierMs = 40000;
  // The earlierMs key is written only when non-zero, placed between summary and stepCode.
  text = EncodeProgressFile(p);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("\"bytes\": 1096}]},\n  \"earlierMs\": 40000,\n  \"stepCode\": \"done\"\n}"))
      << *text;
  EXPECT_EQ(DecodeProgressFile(*text).EarlierMs, 40000);
}

// Fractions are written in their shortest form: 500000000 ns gives ".5", 120000000 gives ".12", 1
// gives ".000000001", and whole seconds get none. UTC is written as Z. 16:00 UTC in CST-8 crosses
// into the next day.
TEST(ProgressFile, TimeFormsTable) {
  struct Case {
    const char* tz;
    system_clock::time_point t;
    const char* text;
  } cases[] = {
      {"CST-8", Utc(2026, 4, 10, 16, 0, 0), "2026-04-11T00:00:00+08:00"},
      {"UTC0", Utc(2026, 4, 10, 7, 46, 6, 1), "2026-04-10T07:46:06.000000001Z"},
      {"EST5", Utc(2026, 1, 1, 3, 0, 0, 500000000), "2025-12-31T22:00:00.5-05:00"},
      {"IST-5:30", Utc(2026, 4, 10, 0, 0, 0, 120000000), "2026-04-10T05:30:00.12+05:30"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(util::FormatRFC3339Nano(c.t), c.text) << c.tz;
    auto back = util::ParseRFC3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
  // The zero time parses successfully, but as an empty optional, meaning no time at all.
  auto zero = util::ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->has_value());
  // Refused forms: a space instead of T, no zone, an impossible date, a dot with no digits, an
  // offset without a colon, and year 1500.
  for (const char* bad : {"2026-04-10 15:46:06Z", "2026-04-10T15:46:06", "2026-02-30T00:00:00Z",
                          "2026-04-10T15:46:06.Z", "2026-04-10T15:46:06+0800", "1500-01-01T00:00:00Z"})
    EXPECT_FALSE(util::ParseRFC3339(bad)) << bad;
}

// Plain decimals are used from 1e-6 up to 1e20. Below 1e-6, or from 1e21 up, the number is written
// with an exponent. Negative zero keeps its sign.
TEST(ProgressFile, PercentShortestFormsTable) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {20, "20"},
      {100, "100"},
      {63.5, "63.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789, "123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentText(c.v), c.text) << c.text;
  // NaN and infinities have no JSON form, so the encode fails and names the value.
  EXPECT_EQ(PercentText(std::nan("")), "error: json: unsupported value: NaN");
  EXPECT_EQ(PercentText(-std::numeric_limits<double>::infinity()),
            "error: json: unsupported value: -Inf");
}

TEST(ProgressFile, StringEscapesTable) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"已完成", "\"已完成\""},
      {"a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {std::string("\x01\x1f\b\f\x7f", 5), "\"\\u0001\\u001f\\b\\f\x7f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      {"bad\xff\xc3(", "\"bad\\ufffd\\ufffd(\""},  // invalid UTF-8 bytes
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // encoded surrogate
      {"\xf0\x9f\x97\xba", "\"\xf0\x9f\x97\xba\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteJsonString(c.in), c.out) << c.in;
}

// A text that does not parse as a whole, or is not an object, gives an empty record. Keys match
// regardless of case and unknown keys are ignored. Logs in the file are never taken.
TEST(ProgressFile, LenientDecodingTable) {
  ScopedTz tz("CST-8");
  const auto t = Utc(2026, 4, 10, 7, 46, 6);
  struct Case {
    const char* text;
    TaskProgress want;
  } cases[] = {
      {"{", {}},
      {"", {}},
      {"[1, 2]", {}},
      {R"({"taskId": 7, "step": "切片中", "percent": 63)", {}},  // truncated
      {R"({"taskId": "7", "step": "切片中", "percent": 20, "titleTotal": 1.5, "msg": "m"})",
       {.Step = CutStep::kCutting, .Percent = 20, .Msg = "m"}},
      {R"({"TASKID": 7, "Step": "已完成", "unknown": [1], "logs": ["x"]})",
       {.TaskID = 7, .Step = CutStep::kDone}},
      {R"({"step": "error", "startTime": "yesterday", "msg": "m"})", {.Step = CutStep::kError}},
      {R"({"lastUpdate": 5, "msg": "m"})", {}},
      {R"({"startTime": null, "lastUpdate": "2026-04-10T15:46:06+08:00"})", {.LastUpdate = t}},
      {R"({"startTime": "0001-01-01T00:00:00Z", "percent": null})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeProgressFile(c.text), c.want) << c.text;

  TaskProgress full{.TaskID = 9,
                    .Step = CutStep::kCompressing,
                    .Percent = 82,
                    .TileTotal = 5461,
                    .StartTime = Utc(2026, 4, 10, 7, 46, 6, 346346800),
                    .LastUpdate = Utc(2026, 4, 10, 7, 50, 0, 1),
                    .Msg = "<&>\n"};
  // A record with every stored field set survives an encode-decode round trip, markup and newline
  // in msg included.
  EXPECT_EQ(DecodeProgressFile(*EncodeProgressFile(full)), full);
}

// The step is read by its code; a record without one (written before there
// was a code), or with a code of no step, by its label; a label of no step
// is a step of a running cut this version does not know.
TEST(ProgressFile, StepByCodeThenByLabelTable) {
  struct Case {
    const char* text;
    CutStep want;
  } cases[] = {
      {R"({"step": "横向采样中"})", CutStep::kRowSampling},
      {R"({"step": "已跳过切片压缩", "percent": 99})", CutStep::kCompressionSkipped},
      {R"({"step": "已停止"})", CutStep::kStopped},
      {R"({"step": ""})", CutStep::kNone},
      {R"({"percent": 5})", CutStep::kNone},
      {R"({"step": "校验切片中"})", CutStep::kUnknown},
      {R"({"step": "切片中", "stepCode": "cutting"})", CutStep::kCutting},
      {R"({"step": "切片中", "stepCode": "packing"})", CutStep::kPacking},
      {R"({"step": "切片中", "STEPCODE": "done"})", CutStep::kDone},
      {R"({"step": "切片中", "stepCode": "verifying"})", CutStep::kCutting},
      {R"({"step": "切片中", "stepCode": "unknown"})", CutStep::kCutting},
      {R"({"step": "切片中", "stepCode": 4})", CutStep::kCutting},
      {R"({"step": "切片中", "stepCode": ""})", CutStep::kCutting},
      // A time that cannot be read ends decoding before the code.
      {R"({"step": "切片中", "startTime": "yesterday", "stepCode": "done"})", CutStep::kCutting},
  };
  // The stepCode key also matches regardless of case. An unknown, non-string or empty code falls
  // back to the label.
  for (const auto& c : cases) EXPECT_EQ(DecodeProgressFile(c.text).Step, c.want) << c.text;

  // Every step a record can name reads back as itself.
  for (CutStep step : {CutStep::kNone, CutStep::kStarting, CutStep::kRowSampling,
                       CutStep::kDownscaling, CutStep::kCutting, CutStep::kCompressing,
                       CutStep::kCompressionSkipped, CutStep::kPacking, CutStep::kDone,
                       CutStep::kStopped, CutStep::kError}) {
    // Each step is encoded alone, so its code and label are the only step information the decoder
    // sees.
    TaskProgress p;
    p.Step = step;
    auto text = EncodeProgressFile(p);
    ASSERT_TRUE(text);
    EXPECT_EQ(DecodeProgressFile(*text).Step, step) << *text;
  }
}

// A working root with task 5's folder; the logging package is not started,
// so task logs live in <root>/logs/tasks.
class ProgressTest : public ::testing::Test {
 protected:
  // Points the working root at the scratch home. Task 5 gets its folder and the log folder; task 6
  // is deliberately left without one.
  void SetUp() override {
    home_.Point();
    root_ = home_.path();
    log::Shutdown();
    fs::create_directories(root_ / "tasks" / "5");
    fs::create_directories(root_ / "logs" / "tasks");
  }
  // Binary mode keeps CR and LF bytes exactly as given, which the log-splitting cases depend on.
  void Put(const fs::path& rel, const std::string& content) {
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  // Goes through the app's call table, so the result is the JSON the panel receives, with its key
  // order and any extra keys.
  app::CallOutcome Call(int64_t id) { return app::App().Call("GetTaskProgress", app::Json::array({id})); }

  fs::path root_;
  testutil::WorkingRoot home_;
};

TEST_F(ProgressTest, SavedRecordReadsBackWithItsLogLines) {
  // Without the held lock, the compressing record would be answered as interrupted.
  auto running = CutLock::TryAcquire(5);  // the cut that saves the record
  ASSERT_TRUE(running) << running.error().message();
  models::TaskConfig config;
  config.Id = 5;
  const auto start = system_clock::now();
  // The arguments are step, start, tile total 120, message, and percent 90, as the checks below
  // confirm.
  ASSERT_TRUE(SaveTaskProgressToDisk(CutStep::kCompressing, start, 120, "", 90, config));
  // CRLF, LF and a final line without LF give three lines, with the CR dropped.
  Put("logs/tasks/5.log", "2026-04-10 15:46:06\t开始切图\r\n2026-04-10 15:46:07\t第一行\n第二行");

  auto record = LoadTaskProgressByID(5);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->TaskID, 5);
  EXPECT_EQ(record->Step, CutStep::kCompressing);
  EXPECT_EQ(record->Percent, 90);
  EXPECT_EQ(record->TileTotal, 120);
  EXPECT_EQ(record->StartTime, start);
  ASSERT_TRUE(record->LastUpdate);
  EXPECT_GE(*record->LastUpdate, start);
  EXPECT_EQ(record->Logs, (std::vector<std::string>{"2026-04-10 15:46:06\t开始切图",
                                                    "2026-04-10 15:46:07\t第一行", "第二行"}));

  auto out = Call(5);
  ASSERT_TRUE(out.Ok) << out.Error;
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.Result.items()) keys.push_back(k);
  // The answer keeps the file's key order and appends stepNumber, stepCount and stepUnit for a
  // running step. Compressing is step 5 of 7.
  EXPECT_EQ(keys, (std::vector<std::string>{"taskId", "step", "percent", "titleTotal", "startTime",
                                            "lastUpdate", "msg", "logs", "done", "total",
                                            "elapsedMs", "etaMs", "summary", "stepCode",
                                            "stepNumber", "stepCount", "stepUnit"}));
  EXPECT_EQ(out.Result["step"], "压缩切片中");
  EXPECT_EQ(out.Result["stepCode"], "compressing");
  EXPECT_EQ(out.Result["stepNumber"], 5);
  EXPECT_EQ(out.Result["stepCount"], 7);
  EXPECT_EQ(out.Result["stepUnit"], "切片");
  // A whole percent is handed out as the integer text "90", not "90.0".
  EXPECT_EQ(out.Result["percent"].dump(), "90");
  EXPECT_EQ(out.Result["logs"].size(), 3u);
}

// A resumed cut's time used includes its earlier runs': the answer counts
// on from the record's start with them, and names them after the other
// keys.
TEST_F(ProgressTest, AResumedCutsAnswerCountsItsEarlierRuns) {
  auto running = CutLock::TryAcquire(5);
  ASSERT_TRUE(running) << running.error().message();
  Put("logs/tasks/5.log", "2026-04-10 15:46:06\t继续上次未完成的切图\n");
  TaskProgress record;
  record.TaskID = 5;
  record.Step = CutStep::kCutting;
  record.Percent = 70;
  record.StartTime = system_clock::now() - seconds(5);
  record.ElapsedMs = 45000;
  record.EarlierMs = 40000;
  // The start was 5 s ago and 40000 ms were counted before it, so the answer's elapsed time is at
  // least 40000 + 5000 = 45000.
  ASSERT_TRUE(SaveTaskProgress(record));

  auto out = Call(5);
  ASSERT_TRUE(out.Ok) << out.Error;
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.Result.items()) keys.push_back(k);
  // That is 17 keys plus earlierMs, inserted right after summary.
  ASSERT_EQ(keys.size(), 18u);
  EXPECT_EQ(keys[12], "summary");
  EXPECT_EQ(keys[13], "earlierMs");
  EXPECT_EQ(keys[14], "stepCode");
  EXPECT_EQ(out.Result["earlierMs"], 40000);
  EXPECT_GE(out.Result["elapsedMs"].get<int64_t>(), 45000);
  EXPECT_GE(out.Result["etaMs"].get<int64_t>(), 0);
}

// The time left is rounded up to whole seconds in the record handed out
// (a cut with work left never says "预计剩余 0秒"), never in the file.
TEST_F(ProgressTest, TheTimeLeftIsHandedOutInWholeSecondsUp) {
  struct Case {
    int64_t stored, handedOut;
  } cases[] = {{-1, -1}, {0, 0}, {1, 1000}, {999, 1000}, {1000, 1000}, {40001, 41000}};
  // -1 (unknown) and 0 pass unchanged. Anything else rounds up to the next whole second: 1 and 999
  // give 1000, and 40001 gives 41000.
  for (const Case& c : cases) EXPECT_EQ(EtaUpToSecond(c.stored), c.handedOut) << c.stored;

  auto running = CutLock::TryAcquire(5);
  ASSERT_TRUE(running) << running.error().message();
  Put("logs/tasks/5.log", "");
  // No start time: the answer takes the record's estimate as it is.
  TaskProgress record{.TaskID = 5, .Step = CutStep::kCutting, .Percent = 70, .EtaMs = 40001};
  ASSERT_TRUE(SaveTaskProgress(record));
  auto answer = LoadTaskProgressByID(5);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->EtaMs, 41000);
  EXPECT_NE(testutil::ReadText(root_ / "tasks/5/progress.json").find("\"etaMs\": 40001,"),
            std::string::npos);
}

TEST_F(ProgressTest, SaveNeedsTheTaskFolderAndWritesNothingElse) {
  models::TaskConfig config;
  config.Id = 6;
  auto s = SaveTaskProgressToDisk(CutStep::kStarting, system_clock::now(), 0, "", 0, config);
  // Saving for a task without a folder fails, and it must not create that folder.
  ASSERT_FALSE(s);
  EXPECT_FALSE(fs::exists(root_ / "tasks" / "6"));

  config.Id = 5;
  ASSERT_TRUE(SaveTaskProgressToDisk(CutStep::kStarting, system_clock::now(), 0, "", 0, config));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ / "tasks" / "5"))
    names.push_back(e.path().filename().string());
  // A successful save leaves only progress.json behind, with no temporary file beside it.
  EXPECT_EQ(names, std::vector<std::string>{"progress.json"});
}

TEST_F(ProgressTest, ReadFailures) {
  // Never cut: no progress.json.
  auto out = Call(5);
  // With no progress.json the call fails, and the error names that file.
  ASSERT_FALSE(out.Ok);
  EXPECT_NE(out.Error.find("progress.json"), std::string::npos) << out.Error;

  // A record without its log is never returned.
  Put("tasks/5/progress.json", R"({"step": "已完成"})");
  out = Call(5);
  ASSERT_FALSE(out.Ok);
  // A record is present but its log is missing, so the call fails and names 5.log.
  EXPECT_NE(out.Error.find("5.log"), std::string::npos) << out.Error;
}

// The panel polls every 2 seconds: a pipe or a device in the place of
// progress.json or the task's log must fail the read, not hold it.
TEST_F(ProgressTest, ReadsOnlyPlainFilesTable) {
  const fs::path progress = root_ / "tasks/5/progress.json";
  const fs::path log = root_ / "logs/tasks/5.log";
  const std::string goodLog = "2026-04-10 15:46:06\t开始切图\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;  // the start of the read's error
  } cases[] = {
      {"progress.json a named pipe", [&] { ::mkfifo(progress.c_str(), 0644); Put(log, goodLog); },
       "open " + progress.string() + ": not a regular file"},
      {"progress.json a link to /dev/zero",
       [&] { fs::create_symlink("/dev/zero", progress); Put(log, goodLog); },
       "open " + progress.string() + ": not a regular file"},
      {"progress.json too large",
       [&] { Put(progress, "{" + std::string(task::kMaxTaskFileBytes, ' ') + "}"); Put(log, goodLog); },
       "open " + progress.string() + ": file larger than 1048576 bytes"},
      {"log a named pipe", [&] { Put(progress, "{}"); ::mkfifo(log.c_str(), 0644); },
       "open " + log.string() + ": not a regular file"},
      {"log a link to /dev/zero", [&] { Put(progress, "{}"); fs::create_symlink("/dev/zero", log); },
       "open " + log.string() + ": not a regular file"},
      {"log a folder", [&] { Put(progress, "{}"); fs::create_directory(log); },
       "open " + log.string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears whatever the previous case left in the same place, whether a pipe, a link
    // or a folder.
    fs::remove_all(progress);
    fs::remove_all(log);
    c.make();
    // Both paths are passed so that an open blocked on a pipe fails the test instead of hanging
    // it.
    velto::testutil::RunUnlessStuckOnPipes(
        [&] {
          auto out = Call(5);
          EXPECT_FALSE(out.Ok);
          EXPECT_EQ(out.Error, c.error);
        },
        {progress.string(), log.string()});
  }
}

TEST_F(ProgressTest, OnlyAnOpeningBraceGivesAnEmptyRecordWithTheLines) {
  Put("tasks/5/progress.json", "{");
  Put("logs/tasks/5.log", "2026-04-10 15:46:06\t开始切图\n");
  auto out = Call(5);
  ASSERT_TRUE(out.Ok) << out.Error;
  // A lone "{" decodes to an empty record, yet the call still succeeds. Step none gets an empty
  // stepCode, and neither the step-number keys nor an interrupted key.
  EXPECT_EQ(out.Result.dump(),
            R"({"taskId":0,"step":"","percent":0,"titleTotal":0,)"
            R"("startTime":"0001-01-01T00:00:00Z","lastUpdate":"0001-01-01T00:00:00Z","msg":"",)"
            R"("logs":["2026-04-10 15:46:06\t开始切图"],)"
            R"("done":0,"total":0,"elapsedMs":0,"etaMs":-1,"summary":null,"stepCode":""})");
}

TEST_F(ProgressTest, ZeroByteLogGivesNullLogs) {
  Put("tasks/5/progress.json", R"({"step": "开始切图"})");
  Put("logs/tasks/5.log", "");
  auto out = Call(5);
  ASSERT_TRUE(out.Ok) << out.Error;
  // An empty log gives null logs, not an empty array.
  EXPECT_TRUE(out.Result["logs"].is_null());
}

TEST_F(ProgressTest, LogLineSplittingTable) {
  const std::string max(65535, 'x');
  struct Case {
    const char* what;
    std::string content;
    // The line limit is 65535 bytes, counted before a CR before LF is dropped. That is why 65535
    // bytes plus a CR fails.
    std::optional<std::vector<std::string>> lines;  // nullopt: the read fails
  } cases[] = {
      {"CR before LF dropped, empty lines kept", "a\r\nb\n\nc\rd\n", {{"a", "b", "", "c\rd"}}},
      {"last line without LF", "a\nb", {{"a", "b"}}},
      {"nothing after the last LF", "a\n", {{"a"}}},
      {"65,535-byte line", max + "\nnext\n", {{max, "next"}}},
      {"65,535-byte last line without LF", "a\n" + max, {{"a", max}}},
      {"65,536-byte line", "a\n" + max + "y\nb\n", std::nullopt},
      {"65,536-byte last line without LF", max + "y", std::nullopt},
      {"65,535 bytes and a CR", max + "\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("logs/tasks/5.log", c.content);
    auto lines = LoadTaskLogLinesByID(5);
    if (!c.lines) {
      EXPECT_FALSE(lines);
      continue;
    }
    ASSERT_TRUE(lines) << lines.error().message();
    EXPECT_EQ(*lines, *c.lines);
  }
  Put("tasks/5/progress.json", "{}");
  // One overlong log line fails the whole progress load, not just its log part.
  Put("logs/tasks/5.log", "a\n" + max + "y\n");
  EXPECT_FALSE(LoadTaskProgressByID(5));
}

TEST_F(ProgressTest, ConcurrentSavesLeaveOneCompleteRecordForReaders) {
  auto running = CutLock::TryAcquire(5);
  ASSERT_TRUE(running) << running.error().message();
  Put("logs/tasks/5.log", "");
  models::TaskConfig config;
  config.Id = 5;
  // The first save makes sure a complete record exists before the readers start.
  ASSERT_TRUE(SaveTaskProgressToDisk(CutStep::kStarting, system_clock::now(), 0, "", 0, config));
  std::atomic<bool> done{false};
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t)
    savers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        (void)SaveTaskProgressToDisk(CutStep::kCompressing, system_clock::now(), t, "", 80 + i, config);
    });
  // Only the reader sets done, after 50 loads. Each load must parse a full record with TaskID 5
  // and a real step, which a half-written file would not give.
  int reads = 0;
  while (!done.load()) {
    auto r = LoadTaskProgressByID(5);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->TaskID, 5);
    ASSERT_NE(r->Step, CutStep::kNone);
    if (++reads >= 50) done.store(true);
  }
  // Once every saver has finished, the file holds the last compressing save.
  for (auto& th : savers) th.join();
  auto last = LoadTaskProgressByID(5);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Step, CutStep::kCompressing);
  for (const auto& e : fs::directory_iterator(root_ / "tasks" / "5"))
    EXPECT_EQ(e.path().filename(), "progress.json");  // no temporary left behind
}

// A record naming a running step is only believed while a cut of that task
// holds the working root's lock; otherwise the process that ran it is gone
// and the answer says so, without changing the file.
TEST_F(ProgressTest, RunningStepWithoutItsCutReadsAsInterrupted) {
  struct Case {
    CutStep step;
    // nullopt means no lock is held. A lock held for another task (6) does not vouch for task 5.
    std::optional<int64_t> holder;  // the task whose cut holds the lock
    bool interrupted;
  } cases[] = {
      {CutStep::kCutting, std::nullopt, true},
      {CutStep::kCutting, 5, false},
      {CutStep::kCompressing, 6, true},
      {CutStep::kCompressionSkipped, std::nullopt, true},
      {CutStep::kDone, std::nullopt, false},
      {CutStep::kError, std::nullopt, false},
      {CutStep::kNone, std::nullopt, false},
  };
  Put("logs/tasks/5.log", "2026-04-10 15:46:06\t开始切图\n");
  models::TaskConfig config;
  config.Id = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(models::CutStepCode(c.step)) + " holder " +
                 (c.holder ? std::to_string(*c.holder) : "none"));
    // Each case overwrites the record with its step at 63 percent before the lock is set up.
    ASSERT_TRUE(SaveTaskProgressToDisk(c.step, system_clock::now(), 0, "", 63, config));
    const std::string saved = testutil::ReadText(root_ / "tasks/5/progress.json");
    // Declared inside the loop, so the lock is released at the end of each case and the next case
    // starts unlocked.
    std::optional<CutLock> lock;
    if (c.holder) {
      auto taken = CutLock::TryAcquire(*c.holder);
      ASSERT_TRUE(taken) << taken.error().message();
      lock.emplace(std::move(*taken));
    }
    auto out = Call(5);
    ASSERT_TRUE(out.Ok) << out.Error;
    if (c.interrupted) {
      EXPECT_EQ(out.Result["step"], "error");
      EXPECT_EQ(out.Result["stepCode"], "error");
      EXPECT_EQ(out.Result["msg"], "上次切图未完成（程序已退出），请重新切图。");
      EXPECT_EQ(out.Result["interrupted"], true);
    } else {
      EXPECT_EQ(out.Result["step"], models::CutStepLabel(c.step));
      EXPECT_EQ(out.Result["stepCode"], models::CutStepCode(c.step));
      EXPECT_FALSE(out.Result.contains("interrupted"));
    }
    // The interrupted answer is made only in what is handed out; the file's bytes stay as saved.
    EXPECT_EQ(testutil::ReadText(root_ / "tasks/5/progress.json"), saved);
  }
}

}  // namespace
}  // namespace velto::logic
