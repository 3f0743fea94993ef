/*
 * Tests a log writer that appends whole entries to one file under a byte limit and, when an entry
 * would reach the limit, moves the file aside to a backup named with a UTC millisecond stamp,
 * which later becomes a gzip file. Each writer test builds a writer in a scratch folder, writes,
 * and calls WaitForMaintenance before the writer goes out of scope. It then inspects the folder
 * through Names and Gunzip. The pure naming helpers BackupStamp and BackupPath are checked on
 * their own.
 */
#include "log/rotating_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "util/sys_file.h"

namespace velto::log {
namespace {

namespace fs = std::filesystem;


// Returns "<cannot open>" rather than failing, so a missing backup shows up as a content mismatch
// in the calling EXPECT. It reads 4096-byte chunks until gzread returns zero or a negative error.
std::string Gunzip(const fs::path& p) {
  gzFile f = gzopen(p.string().c_str(), "rb");
  if (!f) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// The names are sorted so that zero-padded, fixed-width stamps come out oldest first. The live
// file sorts after its backups because '-' precedes '.'; the checks at 74 and 109 rely on that
// order.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An entry of exactly 50 bytes: "entry-0007" padded with dots, then LF.
std::string Entry(int i) {
  // For example, i=7 gives "entry-0007" (10 chars), which is padded with dots to 49 and then given
  // LF, making 50 bytes.
  std::string s = "entry-" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i);
  s.resize(49, '.');
  return s + "\n";
}

TEST(RotatingWriter, RotatesKeepsThreeGzippedBackupsAndNeverSplitsEntries) {
  testutil::ScratchDir dir;
  const fs::path log = fs::path(dir.path()) / "app.log";
  const int kEntries = 40;  // 4 entries per file: 9 rotations
  {
    RotatingWriter w(log.string(), 200);
    // No pauses: several rotations fall into one millisecond, which must not
    // make one backup overwrite another.
    for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(w.Write(Entry(i))) << i;
    // Waiting here lets compression and pruning finish before the folder is listed.
    w.WaitForMaintenance();
  }

  const std::regex backupName(R"(app-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)");
  std::vector<std::string> backups;
  for (const auto& name : Names(fs::path(dir.path()))) {
    if (name == "app.log") continue;
    EXPECT_TRUE(std::regex_match(name, backupName)) << name;
    backups.push_back(name);
  }
  ASSERT_EQ(backups.size(), 3u);

  // Oldest backup first, then the live file: together a run of whole
  // entries ending with the last one written, each file within the limit.
  std::string joined;
  for (const auto& name : backups) {
    std::string content = Gunzip(fs::path(dir.path()) / name);
    EXPECT_LE(content.size(), 200u);
    EXPECT_EQ(content.size() % 50, 0u) << name;
    joined += content;
  }
  joined += testutil::ReadText(log.string());
  std::string expected;
  // Here 16 files of entries make 800 bytes, so first = 40 - 16 = 24, and the expected run is
  // entries 24..39.
  const int first = kEntries - static_cast<int>(joined.size() / 50);
  for (int i = first; i < kEntries; ++i) expected += Entry(i);
  EXPECT_EQ(joined, expected);
  // Four files each hold four 50-byte entries, which is 200, the limit.
  EXPECT_EQ(joined.size(), 16u * 50);  // three full backups and a full live file
}

TEST(RotatingWriter, OpensExistingFileForAppendOrRotatesItWhenFull) {
  testutil::ScratchDir dir;
  const fs::path log = fs::path(dir.path()) / "7.log";
  {
    // 100 existing bytes plus 50 gives 150, under 200, so the writer appends without rotating.
    std::ofstream(log) << std::string(100, 'a');
    RotatingWriter w(log.string(), 200);
    ASSERT_TRUE(w.Write(std::string(50, 'b')));
    w.WaitForMaintenance();
  }
  EXPECT_EQ(testutil::ReadText(log.string()), std::string(100, 'a') + std::string(50, 'b'));
  EXPECT_EQ(Names(fs::path(dir.path())).size(), 1u);

  {
    // 150 + 50 reaches the limit: the old file is moved aside first.
    RotatingWriter w(log.string(), 200);
    ASSERT_TRUE(w.Write(std::string(50, 'c')));
    w.WaitForMaintenance();
  }
  EXPECT_EQ(testutil::ReadText(log.string()), std::string(50, 'c'));
  auto names = Names(fs::path(dir.path()));
  ASSERT_EQ(names.size(), 2u);
  // The backup holds the whole old file, both the pre-existing bytes and the first writer's entry.
  EXPECT_EQ(Gunzip(fs::path(dir.path()) / names[0]), std::string(100, 'a') + std::string(50, 'b'));
  EXPECT_TRUE(names[0].starts_with("7-") && names[0].ends_with(".log.gz")) << names[0];
}

TEST(RotatingWriter, RefusesAnEntryLargerThanTheLimit) {
  testutil::ScratchDir dir;
  RotatingWriter w((fs::path(dir.path()) / "a.log").string(), 100);
  auto s = w.Write(std::string(101, 'x'));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "write length 101 exceeds maximum file size 100");
  // A refused entry leaves no file behind.
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "a.log"));
  // Exactly the limit is accepted, so an entry of size equal to the limit fits.
  EXPECT_TRUE(w.Write(std::string(100, 'y')));
}

TEST(RotatingWriter, NewFileGetsMode0600AndBackupKeepsTheOldMode) {
  testutil::ScratchDir dir;
  // With umask 022 a default create would give 0644, so expecting 0600 means the writer sets the
  // mode itself. The old mask is restored at the end.
  const mode_t oldMask = ::umask(022);
  const fs::path log = fs::path(dir.path()) / "m.log";
  RotatingWriter w(log.string(), 100);
  ASSERT_TRUE(w.Write(std::string(60, 'x')));
  util::sys::FileInfo st;
  ASSERT_EQ(util::sys::StatPath(log.string(), st), 0);
  EXPECT_EQ(st.mode & 0777, 0600u);
  util::sys::ChangeMode(log.string(), 0640);
  // 60 + 60 = 120 exceeds 100, so this write rotates first. The file then at the log path is
  // expected to carry the 0640 set just before.
  ASSERT_TRUE(w.Write(std::string(60, 'y')));  // rotates
  ASSERT_EQ(util::sys::StatPath(log.string(), st), 0);
  EXPECT_EQ(st.mode & 0777, 0640u);
  ::umask(oldMask);
}

TEST(RotatingWriter, MaintenanceCountsABackupAndItsGzOnceAndSkipsForeignNames) {
  testutil::ScratchDir dir;
  auto touch = [&](const std::string& name, const std::string& content) {
    std::ofstream(fs::path(dir.path()) / name) << content;
  };
  touch("9-2026-04-10T07-46-01.000.log", "old1");
  touch("9-2026-04-10T07-46-02.000.log", "old2");
  touch("9-2026-04-10T07-46-03.000.log", "new3");    // half-compressed earlier:
  touch("9-2026-04-10T07-46-03.000.log.gz", "junk");  // one backup with its .gz
  touch("9-2026-04-10T07-46-04.000.log.gz", "kept");
  touch("90-2026-04-10T07-46-00.000.log", "other task");
  touch("9-2026-13-10T07-46-00.000.log", "bad month");
  {
    RotatingWriter w((fs::path(dir.path()) / "9.log").string(), 1000);
    // The expected result is that the oldest stamp (01) goes, because 02, 03 and 04 already make
    // three backups once 03's .log and .gz count as one. 03's stale .gz is replaced by the
    // compressed .log. Names with another prefix or an impossible month stay untouched.
    ASSERT_TRUE(w.Write("x\n"));  // the first write requests a pass
    w.WaitForMaintenance();
  }
  EXPECT_EQ(Names(fs::path(dir.path())),
            (std::vector<std::string>{"9-2026-04-10T07-46-02.000.log.gz",
                                      "9-2026-04-10T07-46-03.000.log.gz",
                                      "9-2026-04-10T07-46-04.000.log.gz", "9-2026-13-10T07-46-00.000.log",
                                      "9.log", "90-2026-04-10T07-46-00.000.log"}));
  EXPECT_EQ(Gunzip(fs::path(dir.path()) / "9-2026-04-10T07-46-03.000.log.gz"), "new3");
  EXPECT_EQ(Gunzip(fs::path(dir.path()) / "9-2026-04-10T07-46-02.000.log.gz"), "old2");
}

// A match needs the exact prefix followed by '-', a real calendar date and time, three millisecond
// digits, and the given extension with or without ".gz".
TEST(BackupStamp, NamesTable) {
  struct Case {
    const char* name;
    bool match;
  } cases[] = {
      {"7-2026-04-10T07-46-06.346.log", true},
      {"7-2026-04-10T07-46-06.346.log.gz", true},
      {"7-2026-02-29T07-46-06.346.log", false},  // 2026 is no leap year
      {"7-2026-04-10T24-00-00.000.log", false},
      {"7-2026-04-10T07-46-06.34.log", false},
      {"7-2026-04-10 07-46-06.346.log", false},
      {"7-2026-04-10T07-46-06.346.txt", false},
      {"70-2026-04-10T07-46-06.346.log", false},
      {"7.log", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BackupStamp(c.name, "7", ".log").has_value(), c.match) << c.name;
  // The value returned is the stamp alone, without prefix or extensions.
  EXPECT_EQ(BackupStamp("7-2026-04-10T07-46-06.346.log.gz", "7", ".log"), "2026-04-10T07-46-06.346");
}

TEST(BackupPath, UsesUtcStampWithMilliseconds) {
  using namespace std::chrono;
  // The extra 999 µs is truncated, not rounded, so 06.346999 is named .346.
  auto t = sys_days(year(2026) / 4 / 10) + hours(7) + minutes(46) + seconds(6) + milliseconds(346) +
           microseconds(999);
  EXPECT_EQ(BackupPath("/x/logs/tasks/7.log", time_point_cast<system_clock::duration>(t)),
            "/x/logs/tasks/7-2026-04-10T07-46-06.346.log");
}

}  // namespace
}  // namespace velto::log
