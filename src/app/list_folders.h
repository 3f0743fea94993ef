// The sub-folders of one folder, for the front end's own folder picker (a
// browser cannot show the server's native chooser). Reads the file system
// only; keeps no state; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "models/json_codec.h"
#include "util/result.h"

namespace velto::app {

struct FolderEntry {
  std::string name;
  std::string path;  // absolute
};

struct FolderListing {
  std::string path;    // the folder listed, absolute, without a trailing separator
  std::string parent;  // its parent, "" for a root ("/", "C:\\")
  std::vector<FolderEntry> folders;  // sorted by name
  // The file system's roots ("/"; on Windows each drive, "C:" for "C:\\")
  // and the user's home folder.
  std::vector<FolderEntry> roots;
};

// Lists the folders inside `path`: hidden ones (names starting with '.')
// are left out, symbolic links to folders are included, and entries that
// cannot be examined are skipped. An empty path lists the user's home
// folder. A relative, missing or unreadable path is an error
// "无法读取文件夹：<path>: <reason>".
Result<FolderListing> ListFolders(const std::string& path);

// The user's home folder: $HOME when it is absolute, else the password
// database's entry (on Windows the profile folder), else the first root.
std::string HomeFolder();

// {"path", "parent", "folders": [{"name", "path"}...], "roots": [...]}
models::Json ToJson(const FolderListing& listing);

}  // namespace velto::app
