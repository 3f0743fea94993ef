// The folder picker of the front end (a browser cannot show the server's
// native chooser): the sub-folders and image files of one folder, and a new
// folder made in it. Reads and makes folders only; keeps no state; safe from
// any thread. Errors are sentences for the user, naming the path, never the
// system's own text alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/json_codec.h"
#include "util/result.h"

namespace velto::app {

struct FolderEntry {
  std::string Name;
  std::string Path;  // absolute
};

struct FolderListing {
  std::string Path;    // the folder listed, absolute, without a trailing separator
  std::string Parent;  // its parent, "" for a root ("/", "C:\\")
  std::vector<FolderEntry> Folders;  // sorted by name
  // The file system's roots ("/"; on Windows each drive, "C:" for "C:\\")
  // and the user's home folder.
  std::vector<FolderEntry> Roots;
  // The image files of the folder (.png and .jpg, any letter case), sorted
  // by name: shown so that a user sees the pieces of a mosaic where they
  // are. At most kMaxListedFiles of them; FileCount counts them all.
  std::vector<FolderEntry> Files;
  int64_t FileCount = 0;
};

// A folder of tiles holds tens of thousands of images: the listing names
// the first ones only.
inline constexpr size_t kMaxListedFiles = 500;

// Lists the folders inside `path`: hidden ones (names starting with '.')
// are left out, symbolic links to folders are included, and entries that
// cannot be examined are skipped. An empty path lists the user's home
// folder (HomeFolder). Errors: "路径须为完整的绝对路径：<path>",
// "文件夹不存在：<path>", "不是文件夹：<path>", "没有权限读取文件夹：<path>",
// otherwise "无法读取文件夹：<path>（<reason>）".
Result<FolderListing> ListFolders(const std::string& path);

// Makes the folder `name` inside the folder `parent` (an absolute path) and
// gives its path. The name must be a single folder name that every system
// the program runs on can hold: not empty, not "." or "..", none of
// \ / : * ? " < > | or control characters, not ending in a space or a dot
// ("文件夹名称无效：…"). An existing one is refused ("文件夹已存在：<name>",
// "已有同名文件：<name>"), and so are a parent that is missing or not
// writable ("文件夹不存在：<parent>", "没有权限在此文件夹中新建文件夹：<parent>").
Result<std::string> CreateFolder(const std::string& parent, const std::string& name);

// Why `name` cannot name a new folder ("" when it can).
std::string FolderNameProblem(const std::string& name);

// The folder the picker opens at without a start folder: $HOME when it is
// an absolute path that can be listed, else the home folder the system
// keeps for the user running the program (the password database's entry
// for its effective user; on Windows the profile folder) when that lists,
// else the first root. So a program started as another user with the
// superuser's HOME (which that user may not read) still opens at a folder
// it can show.
std::string HomeFolder();

// {"path", "parent", "folders": [{"name", "path"}...], "roots": [...],
//  "files": [...], "fileCount"}
models::Json ToJson(const FolderListing& listing);

}  // namespace velto::app
