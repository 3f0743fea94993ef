// Clearing and removing folders and files, with the console lines a cut's
// clean-up has always printed, and the one form of a saved folder path.
#pragma once

#include <cstddef>
#include <string>

#include "util/result.h"

namespace velto::util {

// Deletes everything inside a folder and keeps the folder; prints each
// entry removed ("已删除: …") and the end ("目录已清空: …", or "目录已为空:
// …" when there was nothing). Fails with "目录不存在: <path>" or "路径不是
// 目录: <path>".
Status ClearDirectory(const std::string& path);
// Deletes one file (or an empty folder); "文件不存在: <path>" when missing.
Status RemoveOneFile(const std::string& path);
// Deletes a folder with everything under it (gigabytes of pre-tiles: the
// files first, on `workers` threads, then the folders; a link is removed,
// never followed). A missing folder counts as deleted.
Status RemoveTree(const std::string& path, size_t workers);

// A saved path as the cut uses it: separators made the platform's own,
// repeated separators, "." and ".." segments resolved, no trailing
// separator ("." for an empty path).
std::string CleanPath(const std::string& path);

}  // namespace velto::util
