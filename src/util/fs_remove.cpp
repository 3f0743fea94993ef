/*
 * Deletes folders and files for a cut's clean-up, reporting each outcome as a Status whose text
 * wraps the system error, and turns saved paths into one normal form. ClearDirectory and
 * RemoveOneFile stat first so that a missing path gets its own message. ClearDirectory collects
 * and sorts the entries before deleting, printing one console line per entry. RemoveTree deletes
 * the plain files on a worker pool first and then lets remove_all take the folders.
 */
#include "util/fs_remove.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "util/console.h"
#include "util/fs.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"
#include "util/worker_pool.h"

namespace velto::util {
namespace fs = std::filesystem;

Status ClearDirectory(const std::string& path) {
  sys::FileInfo st;
  if (sys::StatPath(path, st) != 0) {
    int err = errno;
    // ENOTDIR covers a path whose parent is a file; it too counts as missing.
    if (err == ENOENT || err == ENOTDIR) return Fail("目录不存在: " + path);
    return FailWrap("无法获取目录信息: ", Error("stat " + path + ": " + ErrnoText(err)));
  }
  if (!st.directory) return Fail("路径不是目录: " + path);

  // All entries are listed before any is removed, so deleting never runs under a live directory
  // iterator, and they are sorted so the printed order is stable.
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(Utf8Path(path), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return FailWrap("读取目录失败: ", Error("open " + path + ": " + ec.message()));
  if (entries.empty()) {
    ConsoleLine("目录已为空: " + path);
    return Ok();
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    fs::remove_all(entry, ec);
    if (ec)
      return FailWrap("删除条目失败 " + PathUtf8(entry) + ": ",
                      Error("remove " + PathUtf8(entry) + ": " + ec.message()));
    ConsoleLine("已删除: " + PathUtf8(entry));
  }
  ConsoleLine("目录已清空: " + path);
  return Ok();
}

Status RemoveOneFile(const std::string& path) {
  sys::FileInfo st;
  if (sys::StatPath(path, st) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Fail("文件不存在: " + path);
    return FailWrap("无法获取文件信息: ", Error("stat " + path + ": " + ErrnoText(err)));
  }
  std::error_code ec;
  fs::remove(Utf8Path(path), ec);
  if (ec) return FailWrap("删除文件失败: ", Error("remove " + path + ": " + ec.message()));
  return Ok();
}

Status RemoveTree(const std::string& path, size_t workers) {
  // The kernel frees the blocks of many files in parallel.
  std::vector<fs::path> files;
  std::error_code walkEc;
  for (fs::recursive_directory_iterator it(Utf8Path(path), walkEc), end; !walkEc && it != end;
       it.increment(walkEc)) {
    std::error_code typeEc;
    // Links, to folders as well, are collected as files so remove deletes the link itself; the
    // iterator does not descend into them by default.
    if (!it->is_directory(typeEc) || it->is_symlink(typeEc)) files.push_back(it->path());
  }
  // Errors here are ignored: whatever the workers leave is tried again by remove_all, whose error
  // is the one returned.
  ParallelFor(files.size(), workers, [&](size_t k) {
    std::error_code removeEc;
    fs::remove(files[k], removeEc);
  });
  std::error_code ec;
  fs::remove_all(Utf8Path(path), ec);
  if (ec) return Fail("删除缓存目录失败: remove " + path + ": " + ec.message());
  return Ok();
}

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  std::string s = path;
  for (char& ch : s)
    if (ch == '/') ch = static_cast<char>(fs::path::preferred_separator);
  fs::path p = Utf8Path(s).lexically_normal();
  std::string out = PathUtf8(p);
  // Strips trailing separators but never reduces a bare root such as "/" to nothing.
  while (out.size() > 1 && out.back() == fs::path::preferred_separator &&
         Utf8Path(out) != Utf8Path(out).root_path())
    out.pop_back();
  return out.empty() ? "." : out;
}

}  // namespace velto::util
