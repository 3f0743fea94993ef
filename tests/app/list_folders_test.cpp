// ListFolders, the folder picker's view of the file system: which entries
// count as folders, their order, the parent and roots, and its errors.
#include "app/list_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using velto::testutil::ScratchDir;
using velto::testutil::WriteText;

std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

TEST(ListFoldersTest, ListsVisibleFoldersAndLinksToFoldersSortedByName) {
  ScratchDir dir;
  for (const char* f : {"b", "A", "c 影像", ".hidden", "a"}) fs::create_directory(dir / f);
  WriteText(dir / "file.png", "x");
  fs::create_directory_symlink(dir / "b", dir / "link-to-b");
  fs::create_symlink(dir / "file.png", dir / "link-to-file");
  fs::create_symlink(dir / "missing", dir / "dangling");

  auto listing = ListFolders(dir.path() + "//");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->path, dir.path());
  EXPECT_EQ(listing->parent, fs::path(dir.path()).parent_path().string());
  EXPECT_EQ(Names(listing->folders),
            (std::vector<std::string>{"A", "a", "b", "c 影像", "link-to-b"}));
  EXPECT_EQ(listing->folders[2].path, dir / "b");
}

TEST(ListFoldersTest, PathIsCleanedAndRootHasNoParent) {
  ScratchDir dir;
  fs::create_directories(dir / "x/y");
  auto listing = ListFolders(dir.path() + "/x/./y/..");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->path, dir / "x");
  EXPECT_EQ(Names(listing->folders), std::vector<std::string>{"y"});

  auto root = ListFolders("/");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->path, "/");
  EXPECT_EQ(root->parent, "");
  ASSERT_FALSE(root->folders.empty());
  EXPECT_EQ(root->folders[0].path, "/" + root->folders[0].name);
}

TEST(ListFoldersTest, EmptyPathListsHomeAndRootsNameRootAndHome) {
  ScratchDir home;
  fs::create_directory(home / "maps");
  const char* saved = std::getenv("HOME");
  std::string saved_home = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto listing = ListFolders("");
  if (saved) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");

  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->path, home.path());
  EXPECT_EQ(Names(listing->folders), std::vector<std::string>{"maps"});
  ASSERT_EQ(listing->roots.size(), 2u);
  EXPECT_EQ(listing->roots[0].path, "/");
  EXPECT_EQ(listing->roots[1].path, home.path());

  models::Json json = ToJson(*listing);
  EXPECT_EQ(json["path"], home.path());
  EXPECT_EQ(json["folders"][0]["name"], "maps");
  EXPECT_EQ(json["folders"][0]["path"], home / "maps");
  EXPECT_EQ(json["roots"][0]["path"], "/");
}

TEST(ListFoldersTest, ErrorsNameThePathAndReason) {
  ScratchDir dir;
  WriteText(dir / "file.txt", "x");
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
      {dir / "missing", "No such file or directory"},
      {dir / "file.txt", "Not a directory"},
      {"relative/path", "不是绝对路径"},
  };
  // Root reads any folder whatever its permission bits.
  if (::geteuid() != 0) cases.push_back({dir / "locked", "Permission denied"});
  for (const Case& c : cases) {
    auto listing = ListFolders(c.path);
    ASSERT_FALSE(listing) << c.path;
    EXPECT_EQ(listing.error().message(), "无法读取文件夹：" + c.path + ": " + c.reason);
  }
  ::chmod((dir / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace velto::app
