// Clearing and removing folders and files, with their console lines, and
// the cleaned form of a saved path.
#include "util/fs_remove.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace velto::util {
namespace {

namespace fs = std::filesystem;
using testutil::ScratchDir;

// Sets up a missing path, a plain file, an empty folder and a folder with nested files. It then
// runs each call once while stdout is captured, so the console lines can be checked afterwards.
TEST(FsRemoveTest, ClearRemoveAndTheirMessages) {
  ScratchDir dir;
  const std::string missing = dir / "missing";
  const std::string file = dir / "file.txt";
  const std::string empty = dir / "empty";
  const std::string full = dir / "full";
  testutil::WriteText(file, "x");
  fs::create_directories(empty);
  testutil::WriteText(full + "/a.txt", "a");
  testutil::WriteText(full + "/sub/deep/b.png", "b");

  struct Case {
    const char* what;
    Status status;
    std::string error;  // empty: success
  };
  ::testing::internal::CaptureStdout();
  // A braced list is evaluated left to right, so ClearDirectory(file) sees the file before
  // RemoveOneFile deletes it. RemoveTree on a missing path counts as success, not as an error.
  const std::vector<Case> cases = {
      {"clear missing", ClearDirectory(missing), "目录不存在: " + missing},
      {"clear file", ClearDirectory(file), "路径不是目录: " + file},
      {"clear empty", ClearDirectory(empty), ""},
      {"clear full", ClearDirectory(full), ""},
      {"delete missing", RemoveOneFile(missing), "文件不存在: " + missing},
      {"delete file", RemoveOneFile(file), ""},
      {"remove missing", RemoveTree(missing, 2), ""},
  };
  const std::string console = ::testing::internal::GetCapturedStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error.empty()) {
      EXPECT_TRUE(c.status) << c.status.error().message();
    } else {
      EXPECT_FALSE(c.status);
      // The guard keeps error() from being read when a call wrongly succeeds, so that case shows
      // as one plain failure.
      if (!c.status) {
        EXPECT_EQ(c.status.error().message(), c.error);
      }
    }
  }
  // Clearing full reports sub as one deleted entry, not its deep file, then a summary line. The
  // empty folder gets a line of its own instead.
  EXPECT_NE(console.find("目录已为空: " + empty + "\n"), std::string::npos) << console;
  EXPECT_NE(console.find("已删除: " + full + "/sub\n"), std::string::npos) << console;
  EXPECT_NE(console.find("目录已清空: " + full + "\n"), std::string::npos) << console;
  // Clearing keeps the folder itself, unlike RemoveTree below.
  EXPECT_TRUE(fs::is_directory(full));
  EXPECT_TRUE(fs::is_empty(full));
  EXPECT_FALSE(fs::exists(file));

  // New nested content is put in first, so RemoveTree must take away a non-empty folder along with
  // the folder itself.
  testutil::WriteText(full + "/x/y.png", "y");
  EXPECT_TRUE(RemoveTree(full, 2));
  EXPECT_FALSE(fs::exists(full));
}

// CleanPath works on the text alone. It folds '.', '..' and repeated or trailing slashes, and
// gives '.' when nothing is left. It keeps a leading '..' on a relative path and drops '..' above
// the root.
TEST(FsRemoveTest, CleanPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/../c", "a/c"}, {"a//b/", "a/b"}, {"", "."},         {"/", "/"},
      {"/x/./y/", "/x/y"}, {"a/..", "."},    {"../a/../b", "../b"}, {"/..", "/"},
      {"//a//b", "/a/b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << "\"" << in << "\"";
}

}  // namespace
}  // namespace velto::util
