/*
 * Tests the logging package: entries written as local time, a tab and the message, and sent to a
 * per-task file, the dated main log and stdout depending on the id and two flags. Each fixture
 * test first starts the package under a fresh working root, so Start runs before any Info or
 * Error. The tests then read the files back through Messages, which parses each line. Task loggers
 * are kept per id until closed or reset, and failures come back as error values plus stderr text.
 * A Ticker test and a run of the built binary close the file.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "log/ticker.h"
#include "util/time_format.h"
#include "working_root.h"

namespace velto::log {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Throwaway directory; the destructor opens up all permissions before removing, so entries whose
// permissions were narrowed can still be deleted, and errors are ignored.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velto-loger-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer itself, hence the non-const string.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::all, ec);
    fs::remove_all(path, ec);
  }
};

// Binary mode keeps CR bytes; a file that is missing reads as an empty string, so an absent log
// compares equal to an empty Lines.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Physical lines of a file (LF-terminated).
Lines RawLines(const fs::path& p) {
  Lines lines;
  std::string content = Slurp(p);
  size_t start = 0;
  // Splits on LF only, so a CR before an LF stays at the end of its line.
  for (size_t lf; (lf = content.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(content.substr(start, lf - start));
  // A last fragment without LF is kept with a marker so a missing terminator fails comparisons,
  // e.g. "a\nb" gives {"a", "b<no LF>"}.
  if (start < content.size()) lines.push_back(content.substr(start) + "<no LF>");
  return lines;
}

// The messages of a log whose every line has the form time TAB message.
Lines Messages(const fs::path& p) {
  // [\s\S] rather than . lets the message keep a trailing CR, which . would not match.
  static const std::regex kLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t([\s\S]*))");
  Lines out;
  for (const auto& line : RawLines(p)) {
    std::smatch m;
    if (std::regex_match(line, m, kLine))
      out.push_back(m[1]);
    else
      out.push_back("<malformed> " + line);
  }
  return out;
}

// A fresh working root with the package started under it.
class LogerTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(); }
  // A new working root, with the package started under it.
  void Restart() {
    dir_.reset();  // the old root puts the variable back first
    dir_ = std::make_unique<testutil::WorkingRoot>();
    dir_->Point();
    // Start prints the confirmed logs folder to stdout; the capture lets the exact text be
    // checked.
    testing::internal::CaptureStdout();
    Status s = Start();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(out, "已确认缓存目录：" + (root() / "logs").string() + "\n");
  }
  fs::path root() const { return dir_->path(); }
  // Named by the local date at call time, so it matches the file the package opened today.
  fs::path appLog() const {
    return root() / "logs" / "main" /
           (util::FormatLocalDate(std::chrono::system_clock::now()) + ".log");
  }
  fs::path taskLog(int64_t id) const {
    return root() / "logs" / "tasks" / (std::to_string(id) + ".log");
  }

  std::unique_ptr<testutil::WorkingRoot> dir_;
};

TEST(FormatEntry, LineFormByteForByte) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 3 is April; tm_isdst -1 lets mktime work out daylight saving.
  tm.tm_mon = 3;
  tm.tm_mday = 10;
  tm.tm_hour = 15;
  tm.tm_min = 46;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  // The extra 999 ms shows that milliseconds are cut off, not rounded: the second stays 06.
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(999);
  EXPECT_EQ(FormatEntry(t, "开始横向采样..."), "2026-04-10 15:46:06\t开始横向采样...\n");
  // Quotes, tabs and braces pass through unchanged; an empty message still gives time, tab and LF.
  EXPECT_EQ(FormatEntry(t, " \"quoted\"\t{x} "), "2026-04-10 15:46:06\t \"quoted\"\t{x} \n");
  EXPECT_EQ(FormatEntry(t, ""), "2026-04-10 15:46:06\t\n");
}

TEST_F(LogerTest, StartUpMakesFoldersAndAnEntryLandsInTodaysFile) {
  struct stat st {};
  ASSERT_EQ(::stat((root() / "logs" / "main").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The main folder exists after Start, but the dated file only appears with the first entry.
  EXPECT_FALSE(fs::exists(appLog()));  // opened at the first entry

  const auto before = std::chrono::system_clock::now();
  Info(0, "开始横向采样...");
  const auto after = std::chrono::system_clock::now();
  std::string content = Slurp(appLog());
  std::string a = FormatEntry(before, "开始横向采样...");
  std::string b = FormatEntry(after, "开始横向采样...");
  // Either bound's formatting is accepted, in case a second boundary falls between before and
  // after.
  EXPECT_TRUE(content == a || content == b) << content;
}

// In these cases a positive id always writes its task file, and its app copy is prefixed "TaskId
// <id> "; an id of 0 or below writes the app log unprefixed whatever toApp says.
TEST_F(LogerTest, RoutingTable) {
  const std::string msg = "开始横向采样...";
  struct Case {
    const char* what;
    int64_t id;
    bool toConsole, toApp, error;
    Lines task, app, console;
  } cases[] = {
      {"id 0 ignores toApp", 0, false, true, false, {}, {msg}, {}},
      {"negative id", -3, true, false, false, {}, {msg}, {msg}},
      {"task only", 7, false, false, false, {msg}, {}, {}},
      {"task and app", 7, false, true, false, {msg}, {"TaskId 7 " + msg}, {}},
      {"all three", 7, true, true, false, {msg}, {"TaskId 7 " + msg}, {msg}},
      {"error, all three", 7, true, true, true, {msg}, {"TaskId 7 " + msg}, {msg}},
      {"error, console only", 12, true, false, true, {msg}, {}, {msg}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restart gives each case empty logs and no tasks folder, which the last check relies on.
    Restart();
    testing::internal::CaptureStdout();
    if (c.error)
      Error(c.id, msg, {}, c.toConsole, c.toApp);
    else
      Info(c.id, msg, {}, c.toConsole, c.toApp);
    std::string out = testing::internal::GetCapturedStdout();
    Lines console;
    // Console lines carry the bare message with no time.
    for (size_t s = 0, lf; (lf = out.find('\n', s)) != std::string::npos; s = lf + 1)
      console.push_back(out.substr(s, lf - s));
    EXPECT_EQ(c.id > 0 ? Messages(taskLog(c.id)) : Lines{}, c.task);
    EXPECT_EQ(Messages(appLog()), c.app);
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(fs::exists(root() / "logs" / "tasks"), c.id > 0);
  }
}

TEST_F(LogerTest, TitleWithEightLinesGivesNineEntriesToEachTarget) {
  Lines block = {"TaskId：7",         "SourcePath：/src", "OutputPath：/out", "CachePath：/c",
                 "PreCutSize：1000",  "OriginalLevel：18", "StartLat：25.07682",
                 "StartLng：117.02331"};
  Lines expected = {"切图核心参数列表"};
  expected.insert(expected.end(), block.begin(), block.end());
  Lines expectedApp;
  for (const auto& m : expected) expectedApp.push_back("TaskId 7 " + m);

  testing::internal::CaptureStdout();
  // The title and each block line become separate entries in all three targets.
  Info(7, "切图核心参数列表", block, true, true);
  std::string out = testing::internal::GetCapturedStdout();
  std::string expectedOut;
  for (const auto& m : expected) expectedOut += m + "\n";

  EXPECT_EQ(Messages(taskLog(7)), expected);
  EXPECT_EQ(Messages(appLog()), expectedApp);
  EXPECT_EQ(out, expectedOut);

  // Error writes the title only.
  Error(8, "失败", block, false, true);
  EXPECT_EQ(Messages(taskLog(8)), Lines{"失败"});
}

TEST_F(LogerTest, LineBreakInMessageGivesAContinuationLineWithoutTime) {
  // "\n" and "\r\n" both split at the LF, leaving the CR on the second line; continuation lines
  // get no time.
  Info(7, "第一行\n第二行\r\nthird", {}, false, true);
  Lines lines = RawLines(taskLog(7));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t第一行)")))
      << lines[0];
  EXPECT_EQ(lines[1], "第二行\r");
  EXPECT_EQ(lines[2], "third");
  Lines app = RawLines(appLog());
  ASSERT_EQ(app.size(), 3u);
  EXPECT_TRUE(app[0].ends_with("\tTaskId 7 第一行")) << app[0];
}

TEST_F(LogerTest, FirstUseCreatesAnEmptyTaskLogAndCloseReopensForAppend) {
  // The first use creates an empty task file with mode 0644.
  auto logger = Task(9);
  ASSERT_TRUE(logger) << logger.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(taskLog(9).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto again = Task(9);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), logger->get());  // one logger per id

  Info(9, "a");
  // Closing drops the cached logger; the next Task call makes a new one that appends, so "a"
  // survives.
  CloseTaskLogger(9);
  CloseTaskLogger(9);   // no logger: ignored
  CloseTaskLogger(42);  // never made: ignored
  auto fresh = Task(9);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->get(), logger->get());
  Info(9, "b");
  EXPECT_EQ(Messages(taskLog(9)), (Lines{"a", "b"}));
}

TEST_F(LogerTest, ResetEmptiesTheLogAndRemovesOnlyItsBackups) {
  Info(7, "old run");
  const fs::path tasks = root() / "logs" / "tasks";
  // Only files named by the id, a dash and a timestamp, ending .log or .log.gz, count as backups;
  // "70-…", "7-notes.log" and "8.log" must stay.
  for (const char* name : {"7-2026-04-10T07-46-06.346.log", "7-2026-04-10T07-46-07.000.log.gz",
                           "70-2026-04-10T07-46-06.346.log", "7-notes.log", "8.log"})
    std::ofstream(tasks / name) << "x";

  testing::internal::CaptureStdout();
  ResetTaskLogger(7);
  ResetTaskLogger(0);   // ignored: prints nothing
  // A positive id prints its log path even when no log exists; id 0 prints nothing.
  ResetTaskLogger(31);  // no log: only the path is printed
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, taskLog(7).string() + "\n" + taskLog(31).string() + "\n");

  EXPECT_FALSE(fs::exists(taskLog(7)));
  EXPECT_FALSE(fs::exists(tasks / "7-2026-04-10T07-46-06.346.log"));
  EXPECT_FALSE(fs::exists(tasks / "7-2026-04-10T07-46-07.000.log.gz"));
  EXPECT_TRUE(fs::exists(tasks / "70-2026-04-10T07-46-06.346.log"));
  EXPECT_TRUE(fs::exists(tasks / "7-notes.log"));
  EXPECT_TRUE(fs::exists(tasks / "8.log"));

  Info(7, "new run");
  EXPECT_EQ(Messages(taskLog(7)), Lines{"new run"});
}

TEST_F(LogerTest, TaskLoggerFailureIsReportedAndNothingIsStored) {
  const fs::path tasks = root() / "logs" / "tasks";
  // A regular file where the tasks folder belongs makes creating the folder fail.
  std::ofstream(tasks) << "a file where the folder belongs";
  auto logger = Task(5);
  ASSERT_FALSE(logger);
  EXPECT_TRUE(logger.error().message().starts_with("创建任务目录失败: ")) << logger.error().message();

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // On failure the whole entry is dropped: nothing goes to stdout or the app log, and the error
  // goes to stderr.
  Info(5, "lost", {}, true, true);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("创建任务目录失败: "), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(appLog()));

  fs::remove(tasks);
  // The failed attempt is not cached, so after the file is removed the folder is created and the
  // entry kept.
  Info(5, "kept");
  EXPECT_EQ(Messages(taskLog(5)), Lines{"kept"});
}

TEST_F(LogerTest, StartUpFailuresCarryTheirMessages) {
  TempDir other;
  const fs::path fileRoot = other.path / "not-a-folder";
  std::ofstream(fileRoot) << "x";
  dir_->PointAt(fileRoot.string());
  testing::internal::CaptureStdout();
  Status s = Start();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("初始化日志目录失败: mkdir ")) << s.error().message();
  EXPECT_TRUE(out.starts_with("创建 logs 文件夹失败： mkdir ")) << out;

  fs::create_directories(other.path / "r2" / "logs");
  std::ofstream(other.path / "r2" / "logs" / "main") << "x";
  dir_->PointAt((other.path / "r2").string());
  testing::internal::CaptureStdout();
  s = Start();
  // The output is read only to end the capture before the next check.
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("创建全局日志目录失败: ")) << s.error().message();
}

TEST_F(LogerTest, ConcurrentEntriesAreWholeLines) {
  // 8 threads times 250 entries go into one task log and the app log; every line must parse whole.
  const int kThreads = 8, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        Info(3, "thread " + std::to_string(t) + " entry " + std::to_string(i), {}, false, true);
    });
  for (auto& th : threads) th.join();

  for (const auto& [path, prefix] : {std::pair{taskLog(3), std::string()},
                                     std::pair{appLog(), std::string("TaskId 3 ")}}) {
    Lines messages = Messages(path);
    ASSERT_EQ(messages.size(), size_t{kThreads * kEach});
    std::vector<int> next(kThreads, 0);
    const std::regex kMsg(prefix + R"(thread (\d) entry (\d+))");
    for (const auto& m : messages) {
      std::smatch g;
      ASSERT_TRUE(std::regex_match(m, g, kMsg)) << m;
      int t = std::stoi(g[1]);
      // next[t] holds the index expected next from thread t, so any reordering within a thread
      // fails.
      EXPECT_EQ(std::stoi(g[2]), next[t]++);  // each thread's entries in its order
    }
  }
}

TEST(Ticker, TicksUntilStoppedAndStopsWithoutWaitingOutThePeriod) {
  std::atomic<int> ticks{0};
  Ticker ticker;
  ticker.Start(std::chrono::milliseconds(1), [&] { ++ticks; });
  while (ticks.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ticker.Stop();
  int stopped = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // No tick arrives in the 20 ms after Stop.
  EXPECT_EQ(ticks.load(), stopped);

  ticker.Start(std::chrono::seconds(600), [&] { ++ticks; });
  ticker.Stop();  // returns at once; a hang here fails the run
  // With a 600 s period no tick happens before Stop, so the first tick does not fire at once.
  EXPECT_EQ(ticks.load(), stopped);
}

TEST(LogerProcess, CommandRunMakesLogFoldersAndExitsPromptly) {
  TempDir dir;
  // Runs the built binary with its home folder set to the temp directory, with paths single-quoted
  // for the shell; stdout is discarded and stderr kept.
  std::string cmd = "VELTO_SLICE_HOME='" + dir.path.string() + "' '" VELTO_SLICE_BINARY
                    "' call GetTaskList >/dev/null 2>'" + (dir.path / "err.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir.path / "logs" / "main"));
  // In this run the folder confirmation is found in stderr.
  EXPECT_NE(Slurp(dir.path / "err.txt").find("已确认缓存目录：" + (dir.path / "logs").string()),
            std::string::npos);
}

}  // namespace
}  // namespace velto::log
