// ListFolders and CreateFolder, the folder picker's view of the file system:
// which entries count as folders and as pictures, their order, the parent,
// the roots and the home folder, a new folder's name, and the errors, each
// a sentence naming the path.
#include "app/list_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "util/environment.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using velto::testutil::ScratchDir;
using velto::testutil::WriteText;

std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.Name);
  return names;
}

// Sets HOME for one scope.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) : saved_(util::GetEnv("HOME")) { ::setenv("HOME", home.c_str(), 1); }
  ~ScopedHome() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ListFoldersTest, ListsVisibleFoldersAndLinksToFoldersSortedByName) {
  ScratchDir dir;
  for (const char* f : {"b", "A", "c 影像", ".hidden", "a"}) fs::create_directory(dir / f);
  WriteText(dir / "file.png", "x");
  fs::create_directory_symlink(dir / "b", dir / "link-to-b");
  fs::create_symlink(dir / "file.png", dir / "link-to-file");
  fs::create_symlink(dir / "missing", dir / "dangling");

  auto listing = ListFolders(dir.path() + "//");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->Path, dir.path());
  EXPECT_EQ(listing->Parent, fs::path(dir.path()).parent_path().string());
  EXPECT_EQ(Names(listing->Folders),
            (std::vector<std::string>{"A", "a", "b", "c 影像", "link-to-b"}));
  EXPECT_EQ(listing->Folders[2].Path, dir / "b");
}

TEST(ListFoldersTest, PathIsCleanedAndRootHasNoParent) {
  ScratchDir dir;
  fs::create_directories(dir / "x/y");
  auto listing = ListFolders(dir.path() + "/x/./y/..");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->Path, dir / "x");
  EXPECT_EQ(Names(listing->Folders), std::vector<std::string>{"y"});

  auto root = ListFolders("/");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->Path, "/");
  EXPECT_EQ(root->Parent, "");
  ASSERT_FALSE(root->Folders.empty());
  EXPECT_EQ(root->Folders[0].Path, "/" + root->Folders[0].Name);
}

TEST(ListFoldersTest, EmptyPathListsHomeAndRootsNameRootAndHome) {
  ScratchDir home;
  fs::create_directory(home / "maps");
  std::optional<Result<FolderListing>> got;
  {
    ScopedHome scoped(home.path());
    got.emplace(ListFolders(""));
  }
  auto& listing = *got;

  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->Path, home.path());
  EXPECT_EQ(Names(listing->Folders), std::vector<std::string>{"maps"});
  ASSERT_EQ(listing->Roots.size(), 2u);
  EXPECT_EQ(listing->Roots[0].Path, "/");
  EXPECT_EQ(listing->Roots[1].Path, home.path());

  models::Json json = ToJson(*listing);
  EXPECT_EQ(json["path"], home.path());
  EXPECT_EQ(json["folders"][0]["name"], "maps");
  EXPECT_EQ(json["folders"][0]["path"], home / "maps");
  EXPECT_EQ(json["roots"][0]["path"], "/");
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "parent", "folders", "roots", "files", "fileCount"}));
  EXPECT_EQ(json["files"], models::Json::array());
  EXPECT_EQ(json["fileCount"], 0);
}

// A HOME that cannot be listed (another user's, say the superuser's left
// in the environment of a program started as someone else, or one that is
// gone) is no place to open at: the user's own home folder is, else the
// root.
TEST(ListFoldersTest, AHomeThatDoesNotListGivesWayToTheUsersOwnHome) {
  ScratchDir dir;
  std::string expected = "/";
  if (const auto own = util::AccountHomeFolder()) {
    std::error_code ec;
    fs::directory_iterator probe(*own, ec);
    if (!ec) expected = fs::path(*own).lexically_normal().string();
  }
  for (const std::string& home : {dir / "gone", std::string("relative/home")}) {
    SCOPED_TRACE(home);
    ScopedHome scoped(home);
    EXPECT_EQ(HomeFolder(), expected);
    auto listing = ListFolders("");
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listing->Path, expected);
  }
}

// The pictures of a folder are listed after its folders so that a user
// sees the pieces of a mosaic where they are: .png and .jpg of any case,
// plain files or links to them, hidden ones left out.
TEST(ListFoldersTest, ListsThePicturesOfAFolderSortedByName) {
  ScratchDir dir;
  for (const char* f : {"2-1.JPG", "1-1.png", "1-2.Png", "readme.txt", ".hidden.png", "x.jpeg", "png"})
    WriteText(dir / f, "x");
  fs::create_directory(dir / "tiles.png");  // a folder, whatever its name
  fs::create_symlink(dir / "1-1.png", dir / "link.jpg");
  fs::create_symlink(dir / "missing.png", dir / "dangling.png");

  auto listing = ListFolders(dir.path());
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(Names(listing->Folders), std::vector<std::string>{"tiles.png"});
  EXPECT_EQ(Names(listing->Files), (std::vector<std::string>{"1-1.png", "1-2.Png", "2-1.JPG", "link.jpg"}));
  EXPECT_EQ(listing->Files[0].Path, dir / "1-1.png");
  EXPECT_EQ(listing->FileCount, 4);
  models::Json json = ToJson(*listing);
  EXPECT_EQ(json["files"][2]["name"], "2-1.JPG");
  EXPECT_EQ(json["fileCount"], 4);
}

// A folder of tiles holds tens of thousands: the first ones by name are
// listed, and how many there are in all.
TEST(ListFoldersTest, AFolderOfManyPicturesListsTheFirstAndCountsThemAll) {
  ScratchDir dir;
  const size_t count = kMaxListedFiles + 7;
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05zu_1.png", i);
    WriteText(dir / name, "");
  }
  auto listing = ListFolders(dir.path());
  ASSERT_TRUE(listing) << listing.error().message();
  ASSERT_EQ(listing->Files.size(), kMaxListedFiles);
  EXPECT_EQ(listing->Files.front().Name, "00000_1.png");
  EXPECT_EQ(listing->Files.back().Name, "00499_1.png");
  EXPECT_EQ(listing->FileCount, static_cast<int64_t>(count));
}

// Every error is a sentence for the user naming the path, never the
// system's own English alone.
TEST(ListFoldersTest, ErrorsSayWhatIsWrongInTheUsersWords) {
  ScratchDir dir;
  WriteText(dir / "file.txt", "x");
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir / "missing", "文件夹不存在：" + dir / "missing"},
      {dir / "missing/below", "文件夹不存在：" + dir / "missing/below"},
      {dir / "file.txt/below", "文件夹不存在：" + dir / "file.txt/below"},
      {dir / "file.txt", "不是文件夹：" + dir / "file.txt"},
      {"relative/path", "路径须为完整的绝对路径：relative/path"},
  };
  // Root reads any folder whatever its permission bits.
  if (::geteuid() != 0) cases.push_back({dir / "locked", "没有权限读取文件夹：" + dir / "locked"});
  for (const Case& c : cases) {
    auto listing = ListFolders(c.path);
    ASSERT_FALSE(listing) << c.path;
    EXPECT_EQ(listing.error().message(), c.message);
  }
  ::chmod((dir / "locked").c_str(), 0755);
}

TEST(CreateFolderTest, MakesTheFolderInTheParentAndGivesItsPath) {
  ScratchDir dir;
  auto made = CreateFolder(dir.path() + "/./", "输出 2024");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, dir / "输出 2024");
  EXPECT_TRUE(fs::is_directory(dir / "输出 2024"));
  // The folder made is one the picker lists.
  auto listing = ListFolders(*made);
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->Path, *made);
}

// A name must make one folder that Linux and Windows can both hold, so a
// map's folders travel; nothing is made when it cannot.
TEST(CreateFolderTest, RefusesNamesThatAreNoSingleFolderName) {
  ScratchDir dir;
  const std::string chars = "文件夹名称无效：不能包含 \\ / : * ? \" < > | 等字符";
  const std::pair<std::string, std::string> cases[] = {
      {"", "文件夹名称无效：名称不能为空"},
      {".", "文件夹名称无效：不能是 . 或 .."},
      {"..", "文件夹名称无效：不能是 . 或 .."},
      {"a/b", chars},
      {"../up", chars},
      {"a\\b", chars},
      {"C:", chars},
      {"what?", chars},
      {"a|b", chars},
      {"tab\there", chars},
      {"ends.", "文件夹名称无效：不能以空格或句点结尾"},
      {"ends ", "文件夹名称无效：不能以空格或句点结尾"},
      {std::string(300, 'a'), "文件夹名称无效：名称过长"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    auto made = CreateFolder(dir.path(), name);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), message);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Names that are fine as they are.
  for (const char* name : {".config", "a.b", " lead", "影像-2024_06", "a b"}) {
    EXPECT_EQ(FolderNameProblem(name), "") << name;
  }
}

TEST(CreateFolderTest, ErrorsNameWhatIsInTheWay) {
  ScratchDir dir;
  fs::create_directory(dir / "exists");
  WriteText(dir / "file.txt", "x");
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0555);
  struct Case {
    std::string parent, name, message;
  };
  std::vector<Case> cases = {
      {dir.path(), "exists", "文件夹已存在：exists"},
      {dir.path(), "file.txt", "已有同名文件：file.txt"},
      {dir / "missing", "new", "文件夹不存在：" + dir / "missing"},
      {dir / "file.txt", "new", "不是文件夹：" + dir / "file.txt"},
      {"relative", "new", "路径须为完整的绝对路径：relative"},
  };
  // Root writes into any folder whatever its permission bits.
  if (::geteuid() != 0)
    cases.push_back({dir / "locked", "new", "没有权限在此文件夹中新建文件夹：" + dir / "locked"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent + " " + c.name);
    auto made = CreateFolder(c.parent, c.name);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  ::chmod((dir / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace velto::app
