// The task store over a scratch tasks folder: id allocation, the list and
// what it skips, Update's ordered checks, Delete, concurrent creations and
// start-up.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "models/general_config.h"
#include "models/task_config.h"
#include "fifo_guard.h"
#include "scratch_dir.h"
#include "working_root.h"
#include "task/task_store.h"

namespace velto::task {
namespace {

namespace fs = std::filesystem;
using models::TaskConfig;
using velto::testutil::ReadText;
using velto::testutil::ScratchDir;
using velto::testutil::WriteText;

// Fixture for the store tests. Each test gets a scratch folder for source and output paths, plus a
// working root that SetUp enters. root_ names the tasks folder inside that working root, where
// tests build task folders by hand.
class TaskStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root must be entered before any store call. A failed ASSERT in SetUp ends the test
    // before its body runs.
    Status entered = home_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
    // The store is never told this path. Tests write folders here directly to set up what the
    // store will scan.
    root_ = home_ / "tasks";
  }

  // create_directories makes every missing level. A name such as "3/config.ini" therefore leaves a
  // folder where a task's file would go.
  void MakeFolder(const std::string& name) { fs::create_directories(fs::path(root_) / name); }
  // Built from the store's own TaskDir rather than root_. Tests then read and write the file
  // exactly where the store puts it.
  std::string ConfigPath(int64_t id) { return (fs::path(TaskDir(id)) / "config.ini").string(); }

  // Ids in the order GetList returns them. A failed listing is a non-fatal failure that yields an
  // empty vector, so the caller's comparison still runs and reports.
  std::vector<int64_t> ListedIds() {
    auto list = GetList();
    EXPECT_TRUE(list) << list.error().message();
    std::vector<int64_t> ids;
    if (list)
      for (const auto& c : *list) ids.push_back(c.Id);
    return ids;
  }

  // A record that passes every check of Update, for task `id`.
  TaskConfig Valid(int64_t id) {
    // Both folders exist, so the source-missing and output-missing checks pass. Calling Valid
    // again when they already exist is harmless.
    fs::create_directories(scratch_ / "source");
    fs::create_directories(scratch_ / "output");
    TaskConfig c;
    c.Id = id;
    // Four CJK characters take 12 UTF-8 bytes, well under the 222-byte archive name limit.
    c.Name = "城区影像";
    // Both coordinates are positive and inside every system's range. Tests can therefore switch
    // CoordinateSystem to gcj02 or bd09 and still pass.
    c.StartLng = 117.02331;
    c.StartLat = 25.07682;
    // Inside the accepted original-level range of 1 to 22.
    c.OriginalLevel = 18;
    c.SourcePath = scratch_ / "source";
    c.OutputPath = scratch_ / "output";
    c.CoordinateSystem = "wgs84";
    return c;
  }

  // Declared before home_, so it is constructed before it and destroyed after it.
  ScratchDir scratch_;
  testutil::WorkingRoot home_;
  std::string root_;
};

// Allocation is the largest numbered folder plus one. Gaps such as 3 to 6 are never filled, and a
// freed top id is handed out again.
TEST_F(TaskStoreTest, IdsGrowFromTheLargestFolderNumber) {
  // The tasks folder has no numbered folders yet, so allocation starts at 1.
  auto first = GenerateTaskId();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);

  for (const char* name : {"1", "2", "7"}) MakeFolder(name);
  auto created = Create(TaskConfig{});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(*created, 8);
  // Once folder 8 is removed, 7 is the largest again, so the next Create yields 8 once more.
  ASSERT_TRUE(Delete(8));
  EXPECT_FALSE(fs::exists(TaskDir(8)));
  auto again = Create(TaskConfig{});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 8);
}

// Each case adds to what earlier cases left, so expected values build up. "007" parses as 7,
// giving 8. "+12" parses as 12, giving 13. After that, a negative name, a 20-digit name and "30a"
// leave the next id at 13.
TEST_F(TaskStoreTest, OnlyDecimalFolderNamesCountForTheNextId) {
  struct Case {
    const char* what;
    std::function<void()> make;
    int64_t next;
  } cases[] = {
      {"folder abc", [&] { MakeFolder("abc"); }, 1},
      {"a file named 9", [&] { WriteText(fs::path(root_) / "9", "x"); }, 1},
      {"folder 007 counts as 7", [&] { MakeFolder("007"); }, 8},
      {"folder +12 counts as 12", [&] { MakeFolder("+12"); }, 13},
      {"negative folder", [&] { MakeFolder("-40"); }, 13},
      {"beyond 64 bits", [&] { MakeFolder("99999999999999999999"); }, 13},
      {"digits and letters", [&] { MakeFolder("30a"); }, 13},
  };
  // Cases must run in table order because they share one tasks folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    auto id = GenerateTaskId();
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, c.next);
  }
  // The largest id leaves no next one: an error, not an overflow.
  MakeFolder("9223372036854775807");
  // INT64_MAX is the largest folder number, so adding one would overflow. GenerateTaskId reports
  // an error instead.
  auto none = GenerateTaskId();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "任务ID已用尽");
  // Create puts its own allocation prefix in front of the generator's message.
  EXPECT_EQ(Create(TaskConfig{}).error().message(), "分配任务ID失败: 任务ID已用尽");
}

// The record's own Id is ignored: Create stores it under the allocated id and sets Id to match.
// Every other field comes back unchanged, as operator== checks.
TEST_F(TaskStoreTest, CreateStoresTheRecordUnderItsNewId) {
  TaskConfig c;
  c.Name = "城区影像";
  c.OriginalLevel = 18;
  c.Id = 77;  // replaced by the allocated id
  auto id = Create(c);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1);
  auto back = GetConfig(1);
  ASSERT_TRUE(back) << back.error().message();
  TaskConfig expected;
  expected.Name = "城区影像";
  expected.OriginalLevel = 18;
  expected.Id = 1;
  EXPECT_EQ(*back, expected);
}

TEST_F(TaskStoreTest, ListSkipsWhatIsNoTaskAndPutsTheNewestFirst) {
  // With no task folders, the list is empty rather than an error.
  auto empty = GetList();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  for (int64_t id : {1, 10, 2}) {
    TaskConfig c;
    c.Id = id;
    MakeFolder(std::to_string(id));
    // SaveTaskConfig writes to the given path without allocating. The ids 1, 10 and 2 can
    // therefore be chosen freely.
    ASSERT_TRUE(SaveTaskConfig(ConfigPath(id), c));
  }
  MakeFolder("abc");
  // A well-formed file in a non-decimal folder is never listed, whatever Id it holds.
  WriteText(fs::path(root_) / "abc" / "config.ini", "[system]\nId = 50\n");
  // A plain file named 9 is not a task folder.
  WriteText(fs::path(root_) / "9", "[system]\nId = 9\n");
  MakeFolder("5");  // no config.ini
  MakeFolder("3/config.ini");  // a folder where the file should be
  // A line with no key makes the file unreadable, so folder 6 is skipped.
  WriteText(fs::path(root_) / "6" / "config.ini", "[system]\nthis is no key line\n");
  MakeFolder("007");  // stands for folder 7, which does not exist
  // Sorting is numeric and descending, so 10 comes before 2. Folders 3, 5, 6, 9 and abc are
  // skipped. 007 maps to id 7, which has no folder yet.
  EXPECT_EQ(ListedIds(), (std::vector<int64_t>{10, 2, 1}));

  // With folder 7 present, 007 lists it a second time.
  MakeFolder("7");
  // Folder 007 parses as 7 and is read through id 7. Once folder 7 has a file, both folder names
  // yield the same record.
  TaskConfig seven;
  seven.Id = 7;
  ASSERT_TRUE(SaveTaskConfig(ConfigPath(7), seven));
  EXPECT_EQ(ListedIds(), (std::vector<int64_t>{10, 7, 7, 2, 1}));
}

// A config.ini copied from another map (or cut short before its Id) must
// not pass for that map: a save of what was read would overwrite the other
// map's file.
TEST_F(TaskStoreTest, TheFolderIsTheMapsId) {
  // A folder with no file gets the store's not-found message.
  EXPECT_EQ(GetConfig(4).error().message(), "任务配置文件不存在");
  ASSERT_TRUE(Create(TaskConfig{}));  // folder 1
  MakeFolder("9");
  TaskConfig nine = Valid(9);
  nine.Name = "九号";
  // Folder 9's file says Id 9. Its copy in folder 4 still says 9.
  ASSERT_TRUE(SaveTaskConfig(ConfigPath(9), nine));
  MakeFolder("4");
  fs::copy_file(ConfigPath(9), ConfigPath(4));
  // No [system] section and no Id at all. The folder name supplies 5.
  WriteText(ConfigPath(5), "[user]\nName = 无编号\n");
  // Snapshot to prove that saving folder 4's record leaves folder 9's file byte for byte as it
  // was.
  const std::string ninesFile = ReadText(ConfigPath(9));

  auto four = GetConfig(4);
  ASSERT_TRUE(four) << four.error().message();
  // The folder decides the Id. The other fields, such as Name, come from the file.
  EXPECT_EQ(four->Id, 4);
  EXPECT_EQ(four->Name, "九号");
  EXPECT_EQ(GetConfig(5).value_or(TaskConfig{}).Id, 5);
  EXPECT_EQ(ListedIds(), (std::vector<int64_t>{9, 5, 4, 1}));

  // What was read is saved back to its own folder.
  four->Name = "四号";
  // The record now carries Id 4, so Update writes to folder 4's file and not folder 9's.
  ASSERT_TRUE(Update(*four));
  EXPECT_EQ(ReadText(ConfigPath(9)), ninesFile);
  EXPECT_EQ(GetConfig(4)->Name, "四号");
  // The writer pads the key to a column and ends lines with CRLF. Folder 4's file now holds its
  // own Id.
  EXPECT_NE(ReadText(ConfigPath(4)).find("Id              = 4\r\n"), std::string::npos);

  // PreLevelTilesInfo given as "x" cannot be mapped, so GetConfig fails with the mapping prefix
  // followed by the cause.
  WriteText(ConfigPath(4), "[user]\nPreLevelTilesInfo = x\n");
  ASSERT_FALSE(GetConfig(4));
  EXPECT_TRUE(GetConfig(4).error().message().starts_with("用户配置映射失败: "));
}

// What a task folder may hold besides a good config.ini, and how the list
// and GetConfig take it: none of it may hold up or swamp a listing.
TEST_F(TaskStoreTest, TaskFolderLayoutsTable) {
  // Exactly kMaxTaskFileBytes bytes long. The header has h bytes, and "#" plus the x run plus "\n"
  // adds 1 + (max - h - 2) + 1. The total is max. size() counts UTF-8 bytes, so the 3-byte CJK
  // character is counted correctly.
  const std::string paddedIni = [] {
    std::string text = "[user]\nName = 大\n";
    text += "#" + std::string(kMaxTaskFileBytes - text.size() - 2, 'x') + "\n";
    return text;
  }();
  // One extra "\n" must then exceed the limit. The expected message for that case implies the
  // limit is 1048576 bytes.
  ASSERT_EQ(paddedIni.size(), kMaxTaskFileBytes);
  // An empty error means GetConfig succeeds and the folder is listed. Otherwise the message must
  // be "open <path>: <error>".
  struct Case {
    const char* what;
    std::function<void(const std::string& config)> make;
    std::string error;  // empty: loads, listed with the folder's id
  } cases[] = {
      {"named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "not a regular file"},
      {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"folder", [](const std::string& p) { fs::create_directories(p); }, "Is a directory"},
      {"one byte too large", [&](const std::string& p) { WriteText(p, paddedIni + "\n"); },
       "file larger than 1048576 bytes"},
      {"as large as allowed", [&](const std::string& p) { WriteText(p, paddedIni); }, ""},
      {"link to a plain file", [&](const std::string& p) {
         // The link's target holds Id 77. Following the link still yields the folder's id.
         WriteText(scratch_ / "elsewhere.ini", "[system]\nId = 77\n");
         fs::create_symlink(scratch_ / "elsewhere.ini", p);
       }, ""},
      {"Id of another map", [](const std::string& p) { WriteText(p, "[system]\nId = 1\n"); }, ""},
      {"left-over temporary files",
       [](const std::string& p) {
         // Id 0 in the file is replaced by the folder's id. Temporary files and folders beside
         // config.ini neither break loading nor add entries.
         WriteText(p, "[system]\nId = 0\n");
         WriteText(p + ".tmp-999999-0", "[system]\nId = 3\n");
         fs::create_directories(p + ".tmp-999999-1");
       },
       ""},
  };
  // Paths of the FIFOs made by the cases. They are handed to RunUnlessStuckOnPipes together with
  // the checks.
  std::vector<std::string> pipes;
  std::vector<int64_t> listed;
  // One folder per case from 10 upward in table order: 10 is the pipe, 11 the /dev/zero link, 12
  // the folder, 13 the oversized file, then 14 to 17 the cases that load.
  int64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFolder(std::to_string(id));
    c.make(ConfigPath(id));
    if (c.what == std::string("named pipe")) pipes.push_back(ConfigPath(id));
    // Inserting at the front yields descending ids, 17, 16, 15, 14, matching the list's
    // newest-first order.
    if (c.error.empty()) listed.insert(listed.begin(), id);
    ++id;
  }
  velto::testutil::RunUnlessStuckOnPipes(
      [&] {
        EXPECT_EQ(ListedIds(), listed);
        // Shadows the outer counter and restarts at 10 so each case meets its own folder again.
        int64_t id = 10;
        for (const auto& c : cases) {
          SCOPED_TRACE(c.what);
          auto config = GetConfig(id);
          if (c.error.empty()) {
            EXPECT_TRUE(config) << config.error().message();
            EXPECT_EQ(config.value_or(TaskConfig{}).Id, id);
          } else {
            ASSERT_FALSE(config);
            // Errors from opening the file carry the full path and the reason text, as in "open
            // <path>: Is a directory".
            EXPECT_EQ(config.error().message(), "open " + ConfigPath(id) + ": " + c.error);
          }
          ++id;
        }
      },
      pipes);
}

// Each step repairs the field the previous message named, so the messages
// come out in the order the checks run; the file is never touched.
TEST_F(TaskStoreTest, UpdateChecksRunInOrder) {
  // A default record gets id 1 and a file to compare against afterwards.
  auto id = Create(TaskConfig{});
  ASSERT_TRUE(id);
  const std::string before = ReadText(ConfigPath(*id));
  // Source of the repaired values. Its folders exist, so the path checks can pass.
  const TaskConfig good = Valid(*id);

  // The default Id counts as missing, which is why the first step changes nothing and expects the
  // missing-id message.
  TaskConfig c;  // everything wrong
  c.SourcePath = "";
  c.StartLng = 180;
  c.StartLat = 90;
  c.OutputFormat = "zip";
  c.TileFormat = "jpg";
  c.WebpQuality = 101;
  c.PngDeflate = "zopfli";
  c.JpegQuality = 0;
  c.Background = "#FFFFFF";
  c.TileLayout = "quadkey";
  c.TilePixels = 1024;
  c.OriginalLevel = 22;
  c.LowestLevel = 23;
  c.HighestLevel = 22;
  c.Name = std::string(300, 'n');
  struct Step {
    std::function<void(TaskConfig&)> change;
    const char* message;
  } steps[] = {
      {[](TaskConfig&) {}, "缺少任务ID"},
      {[&](TaskConfig& r) { r.Id = *id + 100; }, "左上角经度无效，允许范围：-180 ~ 180（不含端点）"},
      {[&](TaskConfig& r) { r.StartLng = good.StartLng; },
       "左上角纬度无效，允许范围：-85.05112878 ~ 85.05112878（不含端点）"},
      {[&](TaskConfig& r) { r.StartLat = good.StartLat; }, "请选择源图文件夹"},
      {[&](TaskConfig& r) { r.SourcePath = scratch_ / "no-source"; }, "源图文件夹不存在"},
      {[&](TaskConfig& r) { r.SourcePath = good.SourcePath; }, "请选择输出文件夹"},
      {[&](TaskConfig& r) { r.OutputPath = scratch_ / "no-output"; }, "输出文件夹不存在"},
      {[&](TaskConfig& r) { r.OutputPath = good.OutputPath; }, "坐标系无效"},
      {[&](TaskConfig& r) { r.CoordinateSystem = "WGS84"; }, "坐标系无效"},
      {[&](TaskConfig& r) { r.CoordinateSystem = "bd09"; }, "输出格式无效"},
      {[&](TaskConfig& r) { r.OutputFormat = "MBTiles"; }, "输出格式无效"},
      {[&](TaskConfig& r) { r.OutputFormat = "pmtiles"; }, "切片格式无效"},
      {[&](TaskConfig& r) { r.TileFormat = "jpeg"; }, "WebP 质量无效，只能在0-100之间"},
      {[&](TaskConfig& r) { r.WebpQuality = 100; }, "PNG 压缩方式无效"},
      {[&](TaskConfig& r) { r.PngDeflate = "smallest"; }, "JPEG 质量无效，只能在1-100之间"},
      {[&](TaskConfig& r) { r.JpegQuality = 100; }, "背景色无效，应为 RRGGBB 形式的十六进制颜色"},
      {[&](TaskConfig& r) { r.Background = "00aaFF"; }, "切片目录结构无效"},
      {[&](TaskConfig& r) { r.TileLayout = "tms"; }, "切片尺寸无效，只能是256或512"},
      {[&](TaskConfig& r) { r.TilePixels = 512; }, "最低级别无效，只能在0-21之间"},
      {[&](TaskConfig& r) { r.LowestLevel = 21; }, "最高级别无效，只能在0-21之间"},
      {[&](TaskConfig& r) { r.HighestLevel = 20; }, "最低级别不能高于最高级别"},
      {[&](TaskConfig& r) { r.HighestLevel = 21; },
       "地图名称过长，无法作为归档文件名（最多 222 字节，一个汉字占 3 字节）"},
      {[&](TaskConfig& r) { r.Name = "城区影像"; }, "任务不存在"},
  };
  // Changes accumulate in c. Each step fixes the previously reported field and must expose the
  // next check's message.
  for (const auto& s : steps) {
    // The Id set in step two has no folder. The existence check comes last, so every field check
    // runs before it.
    s.change(c);
    SCOPED_TRACE(s.message);
    auto status = Update(c);
    ASSERT_FALSE(status);
    // Several steps show rules at a glance: "WGS84", "MBTiles" and "jpg" fail where "bd09",
    // "pmtiles" and "jpeg" pass; Background 00aaFF passes despite mixed case; LowestLevel 21 with
    // HighestLevel 20 is refused as inverted.
    EXPECT_EQ(status.error().message(), s.message);
  }
  // No failed Update may write the file, and none may create the folder of the unknown id.
  EXPECT_EQ(ReadText(ConfigPath(*id)), before);
  EXPECT_FALSE(fs::exists(TaskDir(*id + 100)));

  // With the real id every check passes. The record round-trips including bd09, pmtiles, tms, 512
  // and the 4-character name.
  c.Id = *id;
  ASSERT_TRUE(Update(c));
  auto back = GetConfig(*id);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST_F(TaskStoreTest, UpdateBoundaries) {
  auto id = Create(TaskConfig{});
  ASSERT_TRUE(id);
  // The printed longitude range depends on the coordinate system: -180 to 180 for the global ones,
  // 0 to 180 for gcj02 and bd09.
  const char* kLngWorld = "左上角经度无效，允许范围：-180 ~ 180（不含端点）";
  const char* kLatWorld = "左上角纬度无效，允许范围：-85.05112878 ~ 85.05112878（不含端点）";
  const char* kLngChina = "左上角经度无效，允许范围：0 ~ 180（不含端点）";
  const char* kLatChina = "左上角纬度无效，允许范围：0 ~ 85.05112878（不含端点）";
  const char* kQuality = "WebP 质量无效，只能在0-100之间";
  const char* kLongName = "地图名称过长，无法作为归档文件名（最多 222 字节，一个汉字占 3 字节）";
  struct Case {
    const char* what;
    std::function<void(TaskConfig&)> change;
    // Each case starts from a fresh Valid record with one change applied.
    const char* message;  // nullptr: accepted
  } cases[] = {
      // The global systems (Valid's wgs84, and cgcs2000) place a corner
      // anywhere on the tile grid; Greenwich and the equator are corners
      // like any other.
      {"lng 0", [](TaskConfig& c) { c.StartLng = 0; }, nullptr},
      {"lng -117", [](TaskConfig& c) { c.StartLng = -117; }, nullptr},
      {"lng -179.99", [](TaskConfig& c) { c.StartLng = -179.99; }, nullptr},
      {"lng 179.99", [](TaskConfig& c) { c.StartLng = 179.99; }, nullptr},
      {"lng 180", [](TaskConfig& c) { c.StartLng = 180; }, kLngWorld},
      {"lng -180", [](TaskConfig& c) { c.StartLng = -180; }, kLngWorld},
      {"lng NaN", [](TaskConfig& c) { c.StartLng = std::nan(""); }, kLngWorld},
      {"lng infinite", [](TaskConfig& c) { c.StartLng = -INFINITY; }, kLngWorld},
      {"lat 0", [](TaskConfig& c) { c.StartLat = 0; }, nullptr},
      {"lat 0.01", [](TaskConfig& c) { c.StartLat = 0.01; }, nullptr},
      {"lat -33.9", [](TaskConfig& c) { c.StartLat = -33.9; }, nullptr},
      {"lat 90", [](TaskConfig& c) { c.StartLat = 90; }, kLatWorld},
      {"lat -90", [](TaskConfig& c) { c.StartLat = -90; }, kLatWorld},
      {"lat NaN", [](TaskConfig& c) { c.StartLat = std::nan(""); }, kLatWorld},
      // Tiles exist only up to the Web-Mercator edge, atan(sinh(pi)), north
      // and south.
      {"lat 89", [](TaskConfig& c) { c.StartLat = 89; }, kLatWorld},
      {"lat 85.05112878", [](TaskConfig& c) { c.StartLat = 85.05112878; }, kLatWorld},
      {"lat at the grid edge", [](TaskConfig& c) { c.StartLat = 85.0511287798066; }, kLatWorld},
      {"lat just inside the grid", [](TaskConfig& c) { c.StartLat = 85.05112877; }, nullptr},
      {"lat at the southern grid edge", [](TaskConfig& c) { c.StartLat = -85.0511287798066; },
       kLatWorld},
      {"lat just inside the southern edge", [](TaskConfig& c) { c.StartLat = -85.05112877; },
       nullptr},
      {"cgcs2000 south-west", [](TaskConfig& c) {
         // cgcs2000 is global like wgs84, so a south-western corner passes.
         c.CoordinateSystem = "cgcs2000";
         c.StartLng = -58.38;
         c.StartLat = -34.6;
       }, nullptr},
      // GCJ-02 and BD-09 exist for China only: the north-eastern quarter.
      {"gcj02 lng 0", [](TaskConfig& c) { c.CoordinateSystem = "gcj02"; c.StartLng = 0; }, kLngChina},
      {"bd09 lng -117", [](TaskConfig& c) { c.CoordinateSystem = "bd09"; c.StartLng = -117; },
       kLngChina},
      {"gcj02 lng 179.99", [](TaskConfig& c) { c.CoordinateSystem = "gcj02"; c.StartLng = 179.99; },
       nullptr},
      {"bd09 lat 0", [](TaskConfig& c) { c.CoordinateSystem = "bd09"; c.StartLat = 0; }, kLatChina},
      {"gcj02 lat -25", [](TaskConfig& c) { c.CoordinateSystem = "gcj02"; c.StartLat = -25; },
       kLatChina},
      {"bd09 lat at the grid edge", [](TaskConfig& c) {
         // The China-only systems share the northern grid edge. It is reported with the China
         // latitude message.
         c.CoordinateSystem = "bd09";
         c.StartLat = 85.0511287798066;
       }, kLatChina},
      {"gcj02 lat 0.01", [](TaskConfig& c) { c.CoordinateSystem = "gcj02"; c.StartLat = 0.01; },
       nullptr},
      {"level 0", [](TaskConfig& c) { c.OriginalLevel = 0; }, "原图级别无效，只能在1-22之间"},
      {"level 23", [](TaskConfig& c) { c.OriginalLevel = 23; }, "原图级别无效，只能在1-22之间"},
      {"level 1", [](TaskConfig& c) { c.OriginalLevel = 1; }, nullptr},
      {"level 22", [](TaskConfig& c) { c.OriginalLevel = 22; }, nullptr},
      {"cgcs2000", [](TaskConfig& c) { c.CoordinateSystem = "cgcs2000"; }, nullptr},
      {"gcj02", [](TaskConfig& c) { c.CoordinateSystem = "gcj02"; }, nullptr},
      {"bd09", [](TaskConfig& c) { c.CoordinateSystem = "bd09"; }, nullptr},
      {"code with a space", [](TaskConfig& c) { c.CoordinateSystem = "wgs84 "; }, "坐标系无效"},
      {"source is a file", [&](TaskConfig& c) {
         // A plain file counts as an existing source. The check requires the path to exist, not to
         // be a folder.
         c.SourcePath = scratch_ / "a-file";
         WriteText(c.SourcePath, "x");
       }, nullptr},
      {"empty name", [](TaskConfig& c) { c.Name = ""; }, nullptr},
      {"mbtiles", [](TaskConfig& c) { c.OutputFormat = "mbtiles"; }, nullptr},
      {"pmtiles", [](TaskConfig& c) { c.OutputFormat = "pmtiles"; }, nullptr},
      // An archive's name must leave room for "<name>.mbtiles.<id>.part"
      // in one file name of 255 bytes.
      {"archive name of 222 bytes", [](TaskConfig& c) {
         // 222 bytes is the limit for both archive formats. Here 222 passes with mbtiles and 223
         // fails with pmtiles.
         c.OutputFormat = "mbtiles";
         c.Name = std::string(222, 'a');
       }, nullptr},
      {"archive name of 223 bytes", [](TaskConfig& c) {
         c.OutputFormat = "pmtiles";
         c.Name = std::string(223, 'a');
       }, kLongName},
      {"74 Chinese characters", [](TaskConfig& c) {
         // 74 characters of 3 bytes each make 222 bytes, which passes. 75 make 225, which fails.
         c.OutputFormat = "pmtiles";
         c.Name.clear();
         for (int i = 0; i < 74; ++i) c.Name += "图";
       }, nullptr},
      {"75 Chinese characters", [](TaskConfig& c) {
         c.OutputFormat = "mbtiles";
         c.Name.clear();
         for (int i = 0; i < 75; ++i) c.Name += "图";
       }, kLongName},
      {"dots and spaces the file name drops", [](TaskConfig& c) {
         // The name is 226 bytes, but the leading " ." and trailing ". " are dropped from the
         // archive file name, leaving 222.
         c.OutputFormat = "mbtiles";
         c.Name = " ." + std::string(222, 'a') + ". ";
       }, nullptr},
      {"a long name of a folder map", [](TaskConfig& c) { c.Name = std::string(300, 'a'); }, nullptr},
      {"no output format", [](TaskConfig& c) { c.OutputFormat = ""; }, "输出格式无效"},
      {"output format in capitals", [](TaskConfig& c) { c.OutputFormat = "PMTiles"; }, "输出格式无效"},
      {"webp", [](TaskConfig& c) { c.TileFormat = "webp"; }, nullptr},
      {"jpeg tiles", [](TaskConfig& c) { c.TileFormat = "jpeg"; }, nullptr},
      {"jpeg spelt as its extension", [](TaskConfig& c) { c.TileFormat = "jpg"; }, "切片格式无效"},
      {"no tile format", [](TaskConfig& c) { c.TileFormat = ""; }, "切片格式无效"},
      {"quality 1", [](TaskConfig& c) { c.TileFormat = "webp"; c.WebpQuality = 1; }, nullptr},
      {"quality 100", [](TaskConfig& c) { c.TileFormat = "webp"; c.WebpQuality = 100; }, nullptr},
      {"quality 101", [](TaskConfig& c) { c.TileFormat = "webp"; c.WebpQuality = 101; }, kQuality},
      {"quality -1", [](TaskConfig& c) { c.TileFormat = "webp"; c.WebpQuality = -1; }, kQuality},
      // The quality is a setting of its own: checked with PNG tiles too.
      {"quality 200 with png", [](TaskConfig& c) { c.WebpQuality = 200; }, kQuality},
      {"webp with compress", [](TaskConfig& c) { c.TileFormat = "webp"; c.Compress = true; }, nullptr},
  };
  // Cases do not build on each other. The file, however, holds whatever the last accepted case
  // saved, so before is read again each time.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TaskConfig c = Valid(*id);
    k.change(c);
    const std::string before = ReadText(ConfigPath(*id));
    auto status = Update(c);
    if (k.message) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), k.message);
      // A refused Update leaves the file byte for byte unchanged.
      EXPECT_EQ(ReadText(ConfigPath(*id)), before);
    } else {
      ASSERT_TRUE(status) << status.error().message();
      auto back = GetConfig(*id);
      ASSERT_TRUE(back);
      // An accepted record must read back equal in every field.
      EXPECT_EQ(*back, c);
    }
  }
}

// A cut writes <output>/tiles and compresses what it wrote in place: an
// output folder that is the source folder or lies inside it, and a source
// folder inside <output>/tiles (which a cut empties first), are refused,
// also when a link hides the overlap. So are folders inside the working
// root's cache, tasks and logs folders, which the program empties or
// removes with a map.
TEST_F(TaskStoreTest, UpdateRefusesOutputFoldersThatOverlapTheSource) {
  auto id = Create(TaskConfig{});
  ASSERT_TRUE(id);
  // Both overlap messages are fixed strings. The messages for the program's own folders embed the
  // folder's absolute path.
  const std::string insideSource = "输出文件夹不能是源图文件夹或位于源图文件夹内";
  const std::string insideTiles = "源图文件夹不能位于输出文件夹的 tiles 文件夹内";
  // The program's own folders, which it empties or removes.
  const std::string sourceInCache = "源图文件夹不能位于程序自己的文件夹 " + (home_ / "cache") + " 内";
  const std::string sourceInTasks = "源图文件夹不能位于程序自己的文件夹 " + (home_ / "tasks") + " 内";
  const std::string outputInCache = "输出文件夹不能位于程序自己的文件夹 " + (home_ / "cache") + " 内";
  const std::string outputInLogs = "输出文件夹不能位于程序自己的文件夹 " + (home_ / "logs") + " 内";
  // Creates folders inside the working root's cache, tasks and logs folders to serve as sources
  // and outputs.
  for (const char* owned : {"cache/3/src", "cache/out", "tasks/src", "logs/out"})
    fs::create_directories(home_ / owned);
  // Layout: maps/src holds an out folder, and maps/out holds tiles/src and own-src. link-to-src is
  // a directory link to maps/src.
  fs::create_directories(scratch_ / "maps/src/out");
  fs::create_directories(scratch_ / "maps/out/tiles/src");
  fs::create_directories(scratch_ / "maps/out/own-src");
  fs::create_directory_symlink(scratch_ / "maps/src", scratch_ / "link-to-src");
  struct Case {
    const char* what;
    std::string source, output;
    const std::string* message;  // nullptr: accepted
  } cases[] = {
      {"output is the source", scratch_ / "maps/src", scratch_ / "maps/src", &insideSource},
      {"output written with a trailing slash", scratch_ / "maps/src", scratch_ / "maps/src/",
       &insideSource},
      {"output inside the source", scratch_ / "maps/src", scratch_ / "maps/src/out",
       &insideSource},
      {"output through a link to the source", scratch_ / "maps/src", scratch_ / "link-to-src",
       &insideSource},
      {"output with dot segments into the source", scratch_ / "maps/src",
       scratch_ / "maps/out/../src", &insideSource},
      {"source inside the output's tiles", scratch_ / "maps/out/tiles/src", scratch_ / "maps/out",
       &insideTiles},
      {"source is the output's tiles", scratch_ / "maps/out/tiles", scratch_ / "maps/out",
       &insideTiles},
      {"output is the parent of the source", scratch_ / "maps/src", scratch_ / "maps", nullptr},
      {"side by side", scratch_ / "maps/src", scratch_ / "maps/out", nullptr},
      {"source inside the output, not in its tiles", scratch_ / "maps/out/own-src",
       scratch_ / "maps/out", nullptr},
      {"source inside a map's cache", home_ / "cache/3/src", scratch_ / "maps/out", &sourceInCache},
      {"source is the cache folder", home_ / "cache", scratch_ / "maps/out", &sourceInCache},
      {"source inside the tasks folder", home_ / "tasks/src", scratch_ / "maps/out", &sourceInTasks},
      {"output inside the cache folder", scratch_ / "maps/src", home_ / "cache/out", &outputInCache},
      {"output inside the logs folder", scratch_ / "maps/src", home_ / "logs/out", &outputInLogs},
      {"output is the working root itself", scratch_ / "maps/src", home_.path(), nullptr},
  };
  // Only the verdict is checked here. Paths are compared after resolving the trailing slash, the
  // link and the "..", as the matching cases show.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TaskConfig c = Valid(*id);
    // The output folder being the parent of the source, or the source lying inside the output but
    // outside its tiles folder, is accepted. The working root itself is also accepted as output;
    // only the named subfolders are refused.
    c.SourcePath = k.source;
    c.OutputPath = k.output;
    auto status = Update(c);
    if (k.message) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), *k.message);
    } else {
      EXPECT_TRUE(status) << status.error().message();
    }
  }
}

// TileZoom has no control in the front end: a value entered by hand in the
// file comes back with the record and is written out again by a save.
TEST_F(TaskStoreTest, HandEnteredTileZoomSurvivesASave) {
  auto id = Create(TaskConfig{});
  ASSERT_TRUE(id);
  std::string text = ReadText(ConfigPath(*id));
  // The written form pads the key to a column and ends with CRLF. Replacing it with an unpadded
  // line shows the reader accepts any spacing.
  const std::string zero = "TileZoom        = 0\r\n";
  ASSERT_NE(text.find(zero), std::string::npos);
  text.replace(text.find(zero), zero.size(), "TileZoom = 2\r\n");
  WriteText(ConfigPath(*id), text);

  auto loaded = GetConfig(*id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->TileZoom, 2);
  // Valid would carry the default TileZoom. Copying the loaded value stands in for a save that
  // passes it back.
  TaskConfig edited = Valid(*id);
  edited.TileZoom = loaded->TileZoom;
  ASSERT_TRUE(Update(edited));
  // The save writes TileZoom back in the padded form.
  EXPECT_NE(ReadText(ConfigPath(*id)).find("TileZoom        = 2\r\n"), std::string::npos);
  EXPECT_EQ(GetConfig(*id)->TileZoom, 2);
}

TEST_F(TaskStoreTest, DeleteRemovesTheFolderOnly) {
  auto id = Create(TaskConfig{});
  ASSERT_TRUE(id);
  // Files other than config.ini in the task folder go with it.
  WriteText(fs::path(TaskDir(*id)) / "progress.json", "{}");
  fs::create_directories(scratch_ / "output/tiles");
  ASSERT_TRUE(Delete(*id));
  EXPECT_FALSE(fs::exists(TaskDir(*id)));
  // Folders outside the task folder survive the Delete.
  EXPECT_TRUE(fs::exists(scratch_ / "output/tiles"));

  // With the folder already gone, a second Delete reports the not-found message.
  auto again = Delete(*id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "任务不存在");
}

// A save that races Delete puts its temporary file back into the folder
// being emptied, and the folder's removal fails with "Directory not empty".
// The remover here plays that race.
TEST_F(TaskStoreTest, DeleteOutlastsARacingSave) {
  // The destructor passes nullptr to SetFolderRemover on every way out of the test, including an
  // ASSERT that returns early.
  struct RestoreRemover {
    ~RestoreRemover() { SetFolderRemover(nullptr); }
  } restore;
  // Builds a remover that loses the first `losses` calls. Each losing call drops a fresh temporary
  // file into the folder and returns directory_not_empty. After that it removes the folder for
  // real. calls is shared by reference so the test can count attempts.
  auto racing = [](int losses, int& calls) {
    return [losses, &calls](const std::string& dir) {
      if (++calls <= losses) {
        WriteText(fs::path(dir) / ("config.ini.tmp-1-" + std::to_string(calls)), "x");
        return std::make_error_code(std::errc::directory_not_empty);
      }
      std::error_code ec;
      fs::remove_all(dir, ec);
      return ec;
    };
  };

  int calls = 0;
  auto id = Create(TaskConfig{});
  ASSERT_TRUE(id);
  // Two losses followed by success. Delete must retry after "Directory not empty", and calls
  // reaching 3 shows it tried exactly three times.
  SetFolderRemover(racing(2, calls));
  auto removed = Delete(*id);
  EXPECT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(fs::exists(TaskDir(*id)));

  // A race that never ends: the cause is kept, with the store's own words.
  calls = 0;
  id = Create(TaskConfig{});
  ASSERT_TRUE(id);
  // The remover never lets the removal succeed within the test. Delete still gives up and returns
  // an error.
  SetFolderRemover(racing(1000, calls));
  auto failed = Delete(*id);
  ASSERT_FALSE(failed);
  const std::string cause = "remove " + TaskDir(*id) + ": Directory not empty";
  // The message is the store's prefix plus the cause's text. The cause is also kept as its own
  // error object.
  EXPECT_EQ(failed.error().message(), "删除任务失败: " + cause);
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->message(), cause);
  EXPECT_GT(calls, 1);
  // The losing calls never delete anything, so the task's file is still there after the failure.
  EXPECT_TRUE(fs::exists(ConfigPath(*id)));
}

TEST_F(TaskStoreTest, ConcurrentCreatesGetDistinctIds) {
  constexpr int kThreads = 16;
  // One slot per thread. Each thread writes only its own index, so the vectors need no lock.
  std::vector<int64_t> ids(kThreads);
  std::vector<std::string> errors(kThreads);
  {
    // jthreads join when this block ends. ids and errors are read only after every Create has
    // returned.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        TaskConfig c;
        c.Name = "map " + std::to_string(i);
        auto id = Create(c);
        if (id) ids[i] = *id;
        else errors[i] = id.error().message();
      });
    }
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::set<int64_t> distinct(ids.begin(), ids.end());
  // Sixteen distinct values with a minimum of 1 and a maximum of 16 means the ids are exactly 1 to
  // 16.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // Each file holds its own thread's name, so no two threads wrote into the same folder.
    auto c = GetConfig(ids[i]);
    ASSERT_TRUE(c) << ids[i];
    EXPECT_EQ(c->Id, ids[i]);
    EXPECT_EQ(c->Name, "map " + std::to_string(i));
  }
  EXPECT_EQ(ListedIds().size(), static_cast<size_t>(kThreads));
}

TEST_F(TaskStoreTest, WithoutATasksFolderEveryOperationFails) {
  // A file where the working root should be: start-up cannot make the tasks
  // folder.
  WriteText(scratch_ / "file", "x");
  // The working root points at a plain file, so Init cannot create a tasks folder under it.
  home_.PointAt(scratch_ / "file");
  ::testing::internal::CaptureStdout();
  // Whatever Init prints to stdout is captured and dropped.
  Init();
  ::testing::internal::GetCapturedStdout();
  // An empty TasksRootDir marks the missing folder. Every operation after this must fail.
  ASSERT_EQ(TasksRootDir(), "");
  auto created = Create(TaskConfig{});
  ASSERT_FALSE(created);
  // Create and GetList each put their own prefix in front of the underlying failure.
  EXPECT_TRUE(created.error().message().starts_with("分配任务ID失败: "));
  auto list = GetList();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("读取任务目录失败: "));
  EXPECT_FALSE(GetConfig(1));
  EXPECT_FALSE(Delete(1));
  TaskConfig c = Valid(1);
  EXPECT_FALSE(Update(c));
  // With an empty root, nothing may be created relative to the current directory, as "1" would be.
  EXPECT_FALSE(fs::exists("1"));
}

TEST(TaskStoreStartup, CreatesTheTasksFolderBesideTheWorkingRoot) {
  testutil::WorkingRoot home;
  home.Point();
  // Reset first, so the check below shows that Init itself sets SingleImageMaxSize to 99999.
  models::GlobalConfig = {};
  Init();
  EXPECT_EQ(TasksRootDir(), home / "tasks");
  EXPECT_TRUE(fs::is_directory(home / "tasks"));
  EXPECT_EQ(models::GlobalConfig.SingleImageMaxSize, 99999);

  // A file where the working root should be: no tasks folder, not fatal.
  WriteText(home / "file", "x");
  // Init run again on an unusable root clears TasksRootDir, and EnsureTasksDir reports failure
  // rather than ending the program.
  home.PointAt(home / "file");
  Init();
  EXPECT_EQ(TasksRootDir(), "");
  EXPECT_FALSE(EnsureTasksDir());
}

// A pid that no process has: a child that has ended and been reaped.
pid_t EndedPid() {
  // The child calls _exit at once, so it runs no exit handlers. The parent reaps it before
  // returning its pid.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Saves cut short by the end of an earlier run leave their temporary files;
// start-up removes them, but not those of a process that still runs (it may
// be renaming one now), nor anything else in the folder.
TEST(TaskStoreStartup, RemovesTemporaryFilesOfEndedSaves) {
  testutil::WorkingRoot home;
  const std::string ended = std::to_string(EndedPid());
  const std::string own = std::to_string(::getpid());
  // The parent process is still running, so its temporary files must be kept.
  const std::string running = std::to_string(::getppid());

  struct File {
    std::string name;
    bool kept;
  } files[] = {
      {"config.ini", true},
      {"progress.json", true},
      {"config.ini.tmp-" + ended + "-0", false},
      {"config.ini.tmp-" + own + "-3", false},  // an earlier process with our number
      {"progress.json.tmp-" + ended + "-1", false},
      {"config.ini.tmp-" + running + "-0", true},
      {"config.ini.tmp-", true},  // no writer named: no temporary file of a save
      {"notes.txt", true},
      {"config.ini.bak", true},
  };
  // The same set of files in two task folders, to show every numbered folder is cleaned.
  for (const char* folder : {"3", "12"})
    for (const auto& f : files) WriteText(home / (std::string("tasks/") + folder + "/" + f.name), "x");
  // A folder with a temporary-looking name is not a file, so it is left alone.
  fs::create_directories(home / ("tasks/3/config.ini.tmp-" + ended + "-9"));
  // Folder abc is not a task folder, so it is never cleaned.
  WriteText(home / ("tasks/abc/config.ini.tmp-" + ended + "-0"), "x");

  // Pointed only after the files exist, so this Init is the one that sees them.
  home.Point();
  ::testing::internal::CaptureStdout();
  Init();
  ::testing::internal::GetCapturedStdout();
  for (const char* folder : {"3", "12"}) {
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(folder) + "/" + f.name);
      // Only the ended pid's files and files carrying this process's own pid disappear. Everything
      // else stays.
      EXPECT_EQ(fs::exists(home / (std::string("tasks/") + folder + "/" + f.name)), f.kept);
    }
  }
  EXPECT_TRUE(fs::is_directory(home / ("tasks/3/config.ini.tmp-" + ended + "-9")));
  EXPECT_TRUE(fs::exists(home / ("tasks/abc/config.ini.tmp-" + ended + "-0")));
}

}  // namespace
}  // namespace velto::task
