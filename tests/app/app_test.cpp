// The bound object App as the front end sees it: JSON arguments in, JSON
// result or error text out; plus the host utilities behind SelectFolder and
// OpenFolderInExplorer.
#include <gtest/gtest.h>

#include <functional>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "models/json_codec.h"
#include "scratch_dir.h"
#include "util/utf8_path.h"
#include "working_root.h"
#include "app/shell_context.h"
#include "task/task_store.h"
#include "util/open_folder.h"
#include "app/select_folder.h"
#include "logic/cut_lock.h"
#include "logic/progress.h"
#include "util/environment.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using velto::testutil::MakeExecutable;
using velto::testutil::ReadText;
using velto::testutil::ScratchDir;
using velto::testutil::WriteText;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp stops the test before its body, so no case ever runs against a
    // working root that was not entered.
    Status entered = scratch_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
  }

  // The argument text is parsed here, before App::Call sees it, so every case reaches the App as
  // JSON that parsed. What the tests probe is how that JSON fits each operation's parameters.
  CallOutcome Call(const char* operation, const char* args) {
    return app_.Call(operation, Json::parse(args));
  }
  // The operation must succeed; its JSON result.
  Json Ok(const char* operation, const char* args) {
    // EXPECT rather than ASSERT: a failed call is reported and the test goes on, comparing
    // whatever out.Result holds.
    CallOutcome out = Call(operation, args);
    EXPECT_TRUE(out.Ok) << operation << " " << args << ": " << out.Error;
    return out.Result;
  }
  // Counts only the folders directly under tasks/; plain files there are not counted. After one
  // CreateTask it is 1, and a refused call must leave it at 1.
  size_t TaskFolders() {
    size_t n = 0;
    // is_directory gives a bool, which adds to n as 0 or 1.
    for (const auto& e : fs::directory_iterator(scratch_ / "tasks")) n += e.is_directory();
    return n;
  }

  // scratch_ is declared before app_, so it is constructed before the App and destroyed after it.
  testutil::WorkingRoot scratch_;
  App app_;
};

TEST_F(AppTest, EmptyListIsNullAndRecordsTravelInFieldOrder) {
  // With no map saved, both an empty argument list and a null one resolve with JSON null, not an
  // empty array.
  EXPECT_TRUE(Ok("GetTaskList", "[]").is_null());
  EXPECT_TRUE(Ok("GetTaskList", "null").is_null());

  // Ids are handed out from 1 upward: this first map is 1 and the next is 2. The non-ASCII name
  // must come back unchanged.
  EXPECT_EQ(Ok("CreateTask", R"([{"Name":"城区影像","OriginalLevel":18}])"), Json(1));
  EXPECT_EQ(Ok("CreateTask", R"([{"Name":"second"}])"), Json(2));

  Json info = Ok("GetTaskInfo", "[1]");
  std::vector<std::string> keys;
  // Members are collected in the order the record iterates them, so the expected list fixes the
  // encoder's field order; moving a field breaks this check.
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "Name", "StartLng", "StartLat", "OriginalLevel", "SourcePath", "OutputPath",
                      "CoordinateSystem", "Compress", "Id", "TileSize", "TileZoom", "MinLevel",
                      "CachePath", "PreCutSize", "PreLevelTilesInfo", "SourceImages",
                      "SourceImagesRow", "SourceImagesCol", "AllWidth", "AllHeight",
                      "OutputFormat", "TileFormat", "WebpQuality", "PngDeflate",
                      "JpegQuality", "Background", "TileLayout", "TilePixels", "LowestLevel",
                      "HighestLevel", "Attribution"}));
  EXPECT_EQ(info["Name"], "城区影像");
  EXPECT_EQ(info["OriginalLevel"], 18);
  EXPECT_EQ(info["Id"], 1);
  // Members the request left out come back as zero values, and the two tables come back as null
  // rather than as empty objects.
  EXPECT_EQ(info["StartLng"], 0);
  EXPECT_EQ(info["CoordinateSystem"], "");
  EXPECT_EQ(info["Compress"], false);
  EXPECT_TRUE(info["PreLevelTilesInfo"].is_null());
  EXPECT_TRUE(info["SourceImages"].is_null());
  EXPECT_EQ(info["AllWidth"], 0);
  // A new map sent without them cuts a folder of lossless PNG tiles.
  EXPECT_EQ(info["OutputFormat"], "folder");
  EXPECT_EQ(info["TileFormat"], "png");
  EXPECT_EQ(info["WebpQuality"], 0);

  Json list = Ok("GetTaskList", "[]");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  // The list is newest first: map 2 comes before map 1.
  EXPECT_EQ(list[0]["Id"], 2);
  EXPECT_EQ(list[1]["Id"], 1);
}

// An argument that does not fit its parameter stops the call before the
// store is reached: no folder is created and no file changes.
TEST_F(AppTest, ArgumentErrorsRejectBeforeTheOperationRuns) {
  ASSERT_EQ(Ok("CreateTask", R"([{"Name":"kept"}])"), Json(1));
  const std::string config = scratch_ / "tasks/1/config.ini";
  // The config text is read before any refusal so it can be compared byte for byte after all of
  // them.
  const std::string before = ReadText(config);
  // The cases cover a text or a fraction where an integer is expected, a text where a number or
  // bool is expected, an extra argument, an array where a table is expected, and
  // 9223372036854775808, which is one past the int64 maximum. They also pass arguments to
  // operations that take none, such as GetTaskList and GetTaskStates.
  struct Case {
    const char* operation;
    const char* args;
  } cases[] = {
      {"GetTaskInfo", R"(["x"])"},
      {"GetTaskInfo", "[1.5]"},
      {"GetTaskInfo", "[1, 2]"},
      {"DeleteTask", "[true]"},
      {"DeleteTask", R"(["1"])"},
      {"CreateTask", R"([{"OriginalLevel":18.5}])"},
      {"CreateTask", R"([{"StartLng":"117"}])"},
      {"CreateTask", R"([{"Name":5}])"},
      {"CreateTask", R"([{"Compress":"yes"}])"},
      {"CreateTask", R"([{"WebpQuality":"80"}])"},
      {"CreateTask", R"([{"WebpQuality":80.5}])"},
      {"CreateTask", R"([{"TileFormat":1}])"},
      {"CreateTask", R"([{"Id":9223372036854775808}])"},
      {"CreateTask", R"([{"SourceImages":[]}])"},
      {"CreateTask", R"([{"PreLevelTilesInfo":{"x":{}}}])"},
      {"CreateTask", R"(["not a record"])"},
      {"CreateTask", R"([{}, {}])"},
      {"UpdateTask", R"([{"Id":1,"Name":"changed","OriginalLevel":18.5}])"},
      {"GetTaskList", "[1]"},
      {"HttpGet", R"(["http://127.0.0.1:9/", "headers"])"},
      {"HttpGet", R"(["http://127.0.0.1:9/", {"Accept": 1}])"},
      {"OpenFolderInExplorer", "[42]"},
      {"SelectFolder", R"(["title", 1])"},
      // A record or an id must be given: null or nothing is no empty map
      // and no task 0.
      {"CreateTask", "[null]"},
      {"CreateTask", "[]"},
      {"CreateTask", "null"},
      {"UpdateTask", "[null]"},
      {"GetTaskInfo", "[null]"},
      {"DeleteTask", "[null]"},
      {"DeleteTask", "[]"},
      {"GetTaskProgress", "[null]"},
      {"StartCutTiles", "[null]"},
      {"StartPreviewServer", "[null]"},
      {"CreateFolder", R"(["/tmp", 5])"},
      {"CreateFolder", R"([1, "new"])"},
      {"GetTaskStates", "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.args);
    CallOutcome out = Call(c.operation, c.args);
    EXPECT_FALSE(out.Ok);
    EXPECT_TRUE(out.Error.starts_with("error parsing arguments: ")) << out.Error;
  }
  // The full message gives the argument's 1-based position and the parameter's type name.
  EXPECT_EQ(Call("CreateTask", "[null]").Error,
            "error parsing arguments: cannot decode null into argument 1 of type TaskConfig");
  EXPECT_EQ(Call("DeleteTask", "[null]").Error,
            "error parsing arguments: cannot decode null into argument 1 of type int64");
  EXPECT_EQ(TaskFolders(), 1u);
  EXPECT_EQ(ReadText(config), before);
}

TEST_F(AppTest, NullAndUnknownMembersLeaveZeroValues) {
  // A null member leaves its field at the default, and an unknown member ("Colour") is ignored.
  // Member names match case-sensitively, so "name" does not set Name.
  ASSERT_EQ(Ok("CreateTask", R"([{"Name":null,"StartLng":null,"OriginalLevel":null,
      "Compress":null,"CoordinateSystem":null,"PreLevelTilesInfo":null,"SourceImages":null,
      "OutputFormat":null,"TileFormat":null,"WebpQuality":null,"Colour":"red","name":"lower-case member is another member"}])"),
            Json(1));
  // The store is read directly here, without App. The saved record must equal a default TaskConfig
  // with only its Id set.
  auto stored = task::GetConfig(1);
  ASSERT_TRUE(stored);
  models::TaskConfig expected;
  expected.Id = 1;
  EXPECT_EQ(*stored, expected);
  // Null texts and a null header table are their zero values still.
  EXPECT_TRUE(Ok("HttpGet", R"(["not a url", null])").is_object());
  // A null path decodes as empty text, so the message ends right after its colon and space.
  EXPECT_EQ(Call("OpenFolderInExplorer", "[null]").Error, "文件夹不存在: ");
}

TEST_F(AppTest, OperationsWithOnlyAnErrorResolveWithNull) {
  fs::create_directories(scratch_ / "src");
  fs::create_directories(scratch_ / "out");
  ASSERT_EQ(Ok("CreateTask", R"([{"Name":"m"}])"), Json(1));
  Json record = Ok("GetTaskInfo", "[1]");
  record["StartLng"] = 117.02331;
  record["StartLat"] = 25.07682;
  record["OriginalLevel"] = 18;
  record["SourcePath"] = scratch_ / "src";
  record["OutputPath"] = scratch_ / "out";
  record["CoordinateSystem"] = "cgcs2000";
  record["Compress"] = true;
  // On success UpdateTask resolves with null. The record read back then equals the one sent, so
  // read, edit and save round-trip the whole record.
  EXPECT_TRUE(app_.Call("UpdateTask", Json::array({record})).Result.is_null());
  EXPECT_EQ(Ok("GetTaskInfo", "[1]"), record);

  // The store's messages pass through unchanged.
  record["StartLng"] = 180;
  CallOutcome refused = app_.Call("UpdateTask", Json::array({record}));
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Error, "左上角经度无效，允许范围：-180 ~ 180（不含端点）");
}

// 0, 0 is a corner (the equator at Greenwich): a save that does not give
// the corner is refused rather than taken for it, and one that gives 0, 0
// is saved.
TEST_F(AppTest, ASaveWithoutTheCornerIsRefused) {
  fs::create_directories(scratch_ / "src");
  fs::create_directories(scratch_ / "out");
  ASSERT_EQ(Ok("CreateTask", R"([{"Name":"m"}])"), Json(1));
  Json record = Ok("GetTaskInfo", "[1]");
  record["OriginalLevel"] = 18;
  record["SourcePath"] = scratch_ / "src";
  record["OutputPath"] = scratch_ / "out";
  record["CoordinateSystem"] = "wgs84";
  const std::string config = scratch_ / "tasks/1/config.ini";
  const std::string before = ReadText(config);
  // An absent or null coordinate reaches the store's check for a corner that was not given. A text
  // is a type mismatch and is caught earlier, while the arguments are parsed.
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
  } cases[] = {
      {"longitude absent", [](Json& r) { r.erase("StartLng"); }},
      {"latitude null", [](Json& r) { r["StartLat"] = nullptr; }},
      {"longitude a text", [](Json& r) { r["StartLng"] = ""; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json edited = record;
    c.edit(edited);
    CallOutcome refused = app_.Call("UpdateTask", Json::array({edited}));
    EXPECT_FALSE(refused.Ok);
    if (std::string(c.what) == "longitude a text") {
      EXPECT_TRUE(refused.Error.starts_with("error parsing arguments: ")) << refused.Error;
    } else {
      EXPECT_EQ(refused.Error, "左上角经纬度必须设置");
    }
    // Each refusal must leave config.ini exactly as it was.
    EXPECT_EQ(ReadText(config), before);
  }
  // Without its id a record is refused for that first.
  Json noId = record;
  noId.erase("Id");
  noId.erase("StartLng");
  // The id is checked before the corner: with both missing, only the missing id is reported.
  EXPECT_EQ(app_.Call("UpdateTask", Json::array({noId})).Error, "缺少任务ID");

  record["StartLng"] = 0;
  record["StartLat"] = 0;
  // An explicit 0, 0 is accepted, so "not given" is told apart from a zero value.
  CallOutcome saved = app_.Call("UpdateTask", Json::array({record}));
  EXPECT_TRUE(saved.Ok) << saved.Error;
}

TEST_F(AppTest, DeleteAndMissingTasks) {
  ASSERT_EQ(Ok("CreateTask", "[{}]"), Json(1));
  // A delete resolves with null. Deleting the same id again fails, and reading it reports the
  // missing config file.
  EXPECT_TRUE(Ok("DeleteTask", "[1]").is_null());
  EXPECT_EQ(Call("DeleteTask", "[1]").Error, "任务不存在");
  EXPECT_EQ(Call("GetTaskInfo", "[1]").Error, "任务配置文件不存在");
  EXPECT_EQ(Call("NoSuchOperation", "[]").Ok, false);
}

// The folder picker's new folder: its path back, its refusals as they are.
TEST_F(AppTest, CreateFolderAnswersWithThePathOfTheFolderMade) {
  const std::string parent = scratch_ / "maps";
  fs::create_directories(parent);
  // The arguments are built with Json::array and dumped, so the path and the name with non-ASCII
  // text and a space are escaped correctly in the JSON text.
  const std::string args = Json::array({parent, "西湖 2024"}).dump();
  EXPECT_EQ(Ok("CreateFolder", args.c_str()), Json(scratch_ / "maps/西湖 2024"));
  EXPECT_TRUE(fs::is_directory(util::Utf8Path(scratch_ / "maps/西湖 2024")));
  // A second create with the same name is refused rather than reusing the folder.
  EXPECT_EQ(Call("CreateFolder", args.c_str()).Error, "文件夹已存在：西湖 2024");
  EXPECT_EQ(Call("CreateFolder", Json::array({parent, "a/b"}).dump().c_str()).Error,
            "文件夹名称无效：不能包含 \\ / : * ? \" < > | 等字符");
}

// The mark of each map in the list, from its record alone: no log is
// needed, a running step counts as cutting only while its cut holds the
// lock, and the map cut in this process counts before its first record.
TEST_F(AppTest, TaskStatesTellEachMapsCutFromItsRecord) {
  // With no maps, the states resolve with null.
  EXPECT_TRUE(Ok("GetTaskStates", "[]").is_null());
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Ok("CreateTask", "[{}]"), Json(i + 1));
  models::TaskConfig config;
  using models::CutStep;
  // Map 1 gets no progress record. Maps 2 to 7 each get one saved with the given step.
  const std::pair<int64_t, CutStep> saved[] = {
      {2, CutStep::kDone},    {3, CutStep::kStopped},     {4, CutStep::kError},
      {5, CutStep::kCutting}, {6, CutStep::kCompressing}, {7, CutStep::kNone},
  };
  for (const auto& [id, step] : saved) {
    config.Id = id;
    ASSERT_TRUE(logic::SaveTaskProgressToDisk(step, std::chrono::system_clock::now(), 0, "", 50, config));
  }
  // held stays in scope while the states are read, so map 6 is cut-locked during the query.
  auto held = logic::CutLock::TryAcquire(6);
  ASSERT_TRUE(held) << held.error().message();
  // The expected mapping: kNone and no record read as "never". kCompressing under the lock reads
  // "cutting", and kCutting without the lock reads "failed" with "interrupted". kError reads
  // "failed", kStopped "stopped" and kDone "done". The entries come newest first.
  EXPECT_EQ(Ok("GetTaskStates", "[]"), Json::parse(R"([
      {"Id": 7, "state": "never"},
      {"Id": 6, "state": "cutting"},
      {"Id": 5, "state": "failed", "interrupted": true},
      {"Id": 4, "state": "failed"},
      {"Id": 3, "state": "stopped"},
      {"Id": 2, "state": "done"},
      {"Id": 1, "state": "never"}])"));

  // Asked with map 1 as the map cut in this process, map 1 reads as cutting even though it has no
  // progress record.
  auto here = logic::LoadTaskStates(1);
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_EQ(here->back().Id, 1);
  EXPECT_EQ(here->back().State, "cutting");
}

// The basemap setting as the preview tab sees it: a text out, null back
// from a save, the settings module's refusals as they are.
TEST_F(AppTest, BasemapSettingTravelsAsText) {
  // A working root with no saved setting answers with empty text.
  EXPECT_EQ(Ok("GetBasemapUrl", "[]"), Json(""));
  EXPECT_TRUE(Ok("SaveBasemapUrl", R"(["https://{s}.tiles.example/{z}/{x}/{y}.png"])").is_null());
  EXPECT_EQ(Ok("GetBasemapUrl", "[]"), Json("https://{s}.tiles.example/{z}/{x}/{y}.png"));

  // A text without an http(s) scheme is refused with the settings module's own words.
  EXPECT_EQ(Call("SaveBasemapUrl", R"(["tiles.example/{z}/{x}/{y}.png"])").Error,
            "底图地址无效：须为包含 {z}、{x}、{y} 的 http(s) 地址");
  EXPECT_TRUE(Call("SaveBasemapUrl", "[42]").Error.starts_with("error parsing arguments: "));
  // The refusals above left the saved address unchanged.
  EXPECT_EQ(Ok("GetBasemapUrl", "[]"), Json("https://{s}.tiles.example/{z}/{x}/{y}.png"));

  // Saving empty text clears the setting.
  EXPECT_TRUE(Ok("SaveBasemapUrl", R"([""])").is_null());
  EXPECT_EQ(Ok("GetBasemapUrl", "[]"), Json(""));

  // An unclosed section header makes settings.ini unreadable, so the read fails with the reading
  // error's prefix.
  WriteText(scratch_ / "settings.ini", "[user\n");
  CallOutcome broken = Call("GetBasemapUrl", "[]");
  EXPECT_FALSE(broken.Ok);
  EXPECT_TRUE(broken.Error.starts_with("读取设置文件失败: ")) << broken.Error;
}

TEST_F(AppTest, HttpGetResolvesEvenWhenNothingAnswers) {
  // The cases are an unparsable URL, a null header table, and a loopback port 1 where the test
  // expects nothing to listen. Each resolves Ok with code 500, empty data and a message, in that
  // member order.
  for (const char* args : {R"(["not a url"])", R"(["not a url", null])",
                           R"(["http://127.0.0.1:1/", {"x-a": "1"}])"}) {
    SCOPED_TRACE(args);
    CallOutcome out = Call("HttpGet", args);
    ASSERT_TRUE(out.Ok) << out.Error;
    std::vector<std::string> keys;
    for (const auto& [key, value] : out.Result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "data", "message"}));
    EXPECT_EQ(out.Result["code"], 500);
    EXPECT_EQ(out.Result["data"], "");
    EXPECT_NE(out.Result["message"], "");
  }
}

// A stand-in for the desktop shell's folder chooser: records what it was
// asked and answers with a canned result.
class FakeShell : public app::ShellContext {
 public:
  // The canned answer is copied out on every call, so the same shell can be asked more than once.
  explicit FakeShell(Result<std::string> answer) : answer_(std::move(answer)) {}
  Result<std::string> ChooseFolder(const std::string& title,
                                   const std::string& defaultFolder) override {
    ++calls;
    asked_title = title;
    asked_folder = defaultFolder;
    return answer_;
  }
  int calls = 0;
  std::string asked_title;
  std::string asked_folder;

 private:
  Result<std::string> answer_;
};

TEST(SelectFolder, DefaultFolderReachesTheChooserOnlyWhenItExists) {
  ScratchDir dir;
  // Creating the folder and then removing it gives a path that surely does not exist.
  fs::create_directories(dir / "gone");
  fs::remove(dir / "gone");
  WriteText(dir / "a-file", "x");
  struct Case {
    std::string given;
    std::string arrives;
  } cases[] = {
      {dir / "gone", ""},
      {dir.path(), dir.path()},
      {dir / "a-file", dir / "a-file"},  // exists: the shell decides what to do with it
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    FakeShell shell(std::string("/chosen"));
    auto got = app::SelectFolder(&shell, "选择源图文件夹", c.given);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "/chosen");
    EXPECT_EQ(shell.asked_title, "选择源图文件夹");
    EXPECT_EQ(shell.asked_folder, c.arrives);
  }
}

TEST(SelectFolder, CancelAndShellErrorsPassThrough) {
  // An empty answer is a cancel: it passes through as a successful empty text, not as an error.
  FakeShell cancelled(std::string(""));
  auto none = app::SelectFolder(&cancelled, "t", "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");

  FakeShell failing(Fail("invalid default folder"));
  auto error = app::SelectFolder(&failing, "t", "");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message(), "invalid default folder");

  // With no shell at all, the selection fails instead of opening anything.
  EXPECT_FALSE(app::SelectFolder(nullptr, "t", ""));
}

TEST(SelectFolder, BoundOperationUsesTheContextGivenAtStartup) {
  App app;
  // Before Startup there is no shell context, so the bound operation fails with a message and
  // HasFolderDialog answers false.
  CallOutcome before = app.Call("SelectFolder", Json::parse(R"(["t", ""])"));
  EXPECT_FALSE(before.Ok);
  EXPECT_FALSE(before.Error.empty());
  // The page asks first whether there is a dialog to show.
  EXPECT_EQ(app.Call("HasFolderDialog", Json::array()).Result, false);

  auto shell = std::make_shared<FakeShell>(std::string("/picked"));
  app.Startup(shell);
  EXPECT_EQ(app.Call("HasFolderDialog", Json::array()).Result, true);
  CallOutcome after =
      app.Call("SelectFolder", Json::parse(R"(["选择输出文件夹", "/no/such/folder"])"));
  ASSERT_TRUE(after.Ok) << after.Error;
  EXPECT_EQ(after.Result, "/picked");
  EXPECT_EQ(shell->asked_title, "选择输出文件夹");
  // The missing default folder was dropped on its way through the bound operation too.
  EXPECT_EQ(shell->asked_folder, "");
}

// PATH points at a folder holding a fake xdg-open that records its
// arguments and then waits for a release file (at most ~10 s), so the test
// sees whether OpenFolderInExplorer waited for it.
class OpenFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH is saved here and restored in TearDown. While the test runs, only bin_ is searched, so
    // a real file manager is never started.
    saved_path_ = util::GetEnv("PATH").value_or("");
    fs::create_directories(bin_.path());
    util::SetEnv("PATH", bin_.path());
  }
  void TearDown() override {
    // Writing the release file first lets a recorder that is still waiting end on its next poll.
    WriteText(bin_ / "release", "");
    util::SetEnv("PATH", saved_path_);
  }

  void InstallRecorder() {
    // The script sets its own PATH so that sleep, mv and touch are found. It writes the argument
    // count and each argument in brackets to args.tmp and then renames that to args, so
    // RecordedArgs never reads a half-written file. It polls for the release file up to 100 times,
    // 0.1 s apart, then touches done.
    std::string script =
        "#!/bin/sh\n"
        "PATH=/usr/bin:/bin\n"
        "out='" + bin_.path() + "'\n"
        "{ echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out/args.tmp\"\n"
        "mv \"$out/args.tmp\" \"$out/args\"\n"
        "i=0\n"
        "while [ ! -e \"$out/release\" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
        "touch \"$out/done\"\n";
    WriteText(bin_ / "xdg-open", script);
    MakeExecutable(bin_ / "xdg-open");
  }
  // Waits (bounded) for the recorder's argument file.
  std::string RecordedArgs() {
    // Polls up to 500 times, 10 ms apart (about 5 s), and then reads whatever is there.
    for (int i = 0; i < 500 && !fs::exists(bin_ / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadText(bin_ / "args");
  }

  ScratchDir bin_;
  ScratchDir folders_;
  std::string saved_path_;
};

TEST_F(OpenFolderTest, MissingPathStartsNothing) {
  InstallRecorder();
  const std::string missing = folders_ / "deleted folder";
  auto status = util::OpenFolderInExplorer(missing);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "文件夹不存在: " + missing);
  // 200 ms gives a recorder that had been started time to write its args; none may appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(bin_ / "args"));
}

TEST_F(OpenFolderTest, PathArrivesAsOneArgumentWithoutWaiting) {
  InstallRecorder();
  // The second name holds a semicolon, $(...) and quotes. The expected "1\n[path]\n" shows it
  // arrives as one unchanged argument.
  for (const char* name : {"maps output", "a;b $(touch pwned) 'x'"}) {
    SCOPED_TRACE(name);
    // Each round starts from an empty record, so args, release and done belong to this call alone.
    fs::remove(bin_ / "args");
    fs::remove(bin_ / "release");
    fs::remove(bin_ / "done");
    const std::string folder = folders_ / name;
    fs::create_directories(folder);
    ASSERT_TRUE(util::OpenFolderInExplorer(folder));
    EXPECT_EQ(RecordedArgs(), "1\n[" + folder + "]\n");
    // done is written only after the release, so its absence right after the call shows the call
    // returned without waiting for the recorder.
    EXPECT_FALSE(fs::exists(bin_ / "done")) << "the call waited for the file manager";
    WriteText(bin_ / "release", "");
    // Before the next round, waits up to about 5 s for this recorder to end, so two recorders
    // never write at once.
    for (int i = 0; i < 500 && !fs::exists(bin_ / "done"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pwned exists neither beside the folders nor in the current directory, so the name was never
  // run by a shell.
  EXPECT_FALSE(fs::exists(folders_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenFolderTest, FailureToStartTheFileManagerIsReported) {
  const std::string folder = folders_.path();
  // bin_ is empty here, so PATH holds no xdg-open.
  auto none = util::OpenFolderInExplorer(folder);
  EXPECT_FALSE(none) << "no xdg-open on PATH";

  WriteText(bin_ / "xdg-open", "this is no program\n");
  MakeExecutable(bin_ / "xdg-open");
  auto unrunnable = util::OpenFolderInExplorer(folder);
  EXPECT_FALSE(unrunnable) << "exec of a file that is no program fails";
}

TEST_F(OpenFolderTest, BoundOperationResolvesWithNull) {
  InstallRecorder();
  App app;
  CallOutcome ok = app.Call("OpenFolderInExplorer", Json::array({folders_.path()}));
  ASSERT_TRUE(ok.Ok) << ok.Error;
  EXPECT_TRUE(ok.Result.is_null());
  EXPECT_EQ(RecordedArgs(), "1\n[" + folders_.path() + "]\n");

  // A missing folder is refused before anything is started, with the path in the message.
  CallOutcome missing = app.Call("OpenFolderInExplorer", Json::array({folders_ / "nope"}));
  EXPECT_FALSE(missing.Ok);
  EXPECT_EQ(missing.Error, "文件夹不存在: " + (folders_ / "nope"));
}

// Tables travel both ways: a record the pipeline filled encodes its tables
// as objects keyed by level and by image key, and decodes back the same.
TEST(TaskConfigJson, TablesRoundTrip) {
  models::TaskConfig c;
  c.Id = 3;
  // Level tables are keyed by int64 and encode as objects keyed by decimal text: level 18 is
  // reached as "18".
  c.PreLevelTilesInfo = std::map<int64_t, models::PreTilesInfo>{{18, {18, 3, 4, 0, 2500, 2100}},
                                                                {17, {17, 2, 2, 18, 0, 0}}};
  c.SourceImages = std::map<std::string, models::ImageInfo>{
      {"2-13", {"2-13.png", "/src/2-13.png", 2, 13, 1000, 800}}};
  Json j = models::ToJson(c);
  EXPECT_EQ(j["PreLevelTilesInfo"]["18"]["MaxCol"], 4);
  EXPECT_EQ(j["SourceImages"]["2-13"]["Path"], "/src/2-13.png");
  models::TaskConfig back;
  // The third argument is the label that appears in decode errors, as in "argument 1 of type
  // TaskConfig".
  ASSERT_TRUE(models::Decode(j, back, "argument 1"));
  EXPECT_EQ(back, c);
}

// The output settings travel as three members after AllHeight, always
// written; they decode back, and a record without them keeps the defaults.
TEST(TaskConfigJson, OutputSettingsTravelAndDefault) {
  models::TaskConfig c;
  c.OutputFormat = "pmtiles";
  c.TileFormat = "webp";
  c.WebpQuality = 85;
  Json j = models::ToJson(c);
  EXPECT_EQ(j["OutputFormat"], "pmtiles");
  EXPECT_EQ(j["TileFormat"], "webp");
  EXPECT_EQ(j["WebpQuality"], 85);
  models::TaskConfig back;
  ASSERT_TRUE(models::Decode(j, back, "argument 1"));
  EXPECT_EQ(back, c);

  // With the three members erased, the JSON is a record without output settings; decoding it must
  // fall back to the defaults.
  j.erase("OutputFormat");
  j.erase("TileFormat");
  j.erase("WebpQuality");
  models::TaskConfig older;
  ASSERT_TRUE(models::Decode(j, older, "argument 1"));
  EXPECT_EQ(older.OutputFormat, "folder");
  EXPECT_EQ(older.TileFormat, "png");
  EXPECT_EQ(older.WebpQuality, 0);
}

TEST(TaskConfigJson, TextsAreMadeValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"城区影像 ok", "城区影像 ok"},
      {"\xb3\xc7\xc7\xf8", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // GBK 城区
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe5\x9f", "\uFFFD\uFFFD"},          // cut short
      {"\xc0\xaf", "\uFFFD\uFFFD"},          // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x97\xba", "\xf0\x9f\x97\xba"},  // U+1F5FA
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  // Each invalid sequence becomes U+FFFD, one per byte in these cases. For example, the two bytes
  // of the cut-short sequence give two, and the four bytes above U+10FFFF give four. Valid 4-byte
  // characters and an embedded NUL pass unchanged.
  for (const auto& c : cases) EXPECT_EQ(models::ValidUtf8(c.in), c.out) << c.in;

  models::ApiResponse binary{200, "\x89PNG\r\n\x1a\n\xff", "\xff"};
  // Both the data and the message hold bytes that are not UTF-8, so ToJson must leave texts that
  // dump accepts without throwing.
  EXPECT_NO_THROW(models::ToJson(binary).dump());
}

// A config.ini saved by hand in a legacy encoding is still listed.
TEST_F(AppTest, NonUtf8ConfigIsListedWithReplacementCharacters) {
  // Written with CRLF line ends and legacy-encoded bytes, as a hand-edited file on another system
  // might be.
  WriteText(scratch_ / "tasks/1/config.ini",
            "[user]\r\nName = \xb3\xc7\xc7\xf8\r\nSourcePath = D:\\\xb5\xd8\xcd\xbc\r\n"
            "[system]\r\nId = 1\r\n");
  CallOutcome list = Call("GetTaskList", "[]");
  ASSERT_TRUE(list.Ok) << list.Error;
  std::string text;
  // The whole list must dump without throwing, not just the member checked next.
  ASSERT_NO_THROW(text = list.Result.dump());
  EXPECT_EQ(list.Result[0]["Name"], "\uFFFD\uFFFD\uFFFD\uFFFD");

  CallOutcome missing = app_.Call("OpenFolderInExplorer", Json::array({"/no/such/\xb5\xd8"}));
  EXPECT_FALSE(missing.Ok);
  // The bytes of the missing path are also replaced in the error text, as each of the two invalid
  // bytes becomes U+FFFD.
  EXPECT_EQ(missing.Error, "文件夹不存在: /no/such/\uFFFD\uFFFD");
}

}  // namespace
}  // namespace velto::app
