/*
 * Backs a folder picker: it lists one absolute folder's sub-folders and .png/.jpg files, makes a
 * new folder inside one, and turns a listing into JSON. Paths stay UTF-8 strings, go through
 * Utf8Path and PathUtf8 to meet std::filesystem, and are normalised by Clean, so Path and Parent
 * come back without a trailing separator. ListFolders stats the folder first so a missing path or
 * a file is told apart from an unreadable folder. It then lists the entries, drops hidden names,
 * sorts them, caps Files and appends the roots and home. CreateFolder checks the name and the
 * parent before making the folder and turns the failure's errno into a sentence.
 */
#include "app/list_folders.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "util/environment.h"
#include "util/fs.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

Error NotAbsolute(const std::string& path) { return Error("路径须为完整的绝对路径：" + path); }

// What went wrong reading the folder `path`, in the user's words.
Error ReadError(const std::string& path, std::error_code ec) {
  if (ec == std::errc::no_such_file_or_directory) return Error("文件夹不存在：" + path);
  if (ec == std::errc::not_a_directory) return Error("不是文件夹：" + path);
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return Error("没有权限读取文件夹：" + path);
  return Error("无法读取文件夹：" + path + "（" + ec.message() + "）");
}

// Wraps a raw errno so stat failures go through the same ReadError mapping as directory_iterator's
// error codes.
std::error_code Errno(int err) { return std::error_code(err, std::generic_category()); }

// "/a//b/./c/" -> "/a/b/c"; ".." resolved lexically, never above the root
// ("/", or a drive's "C:\\" on Windows).
std::string Clean(const std::string& path) {
  fs::path clean = util::Utf8Path(path).lexically_normal();
  while (clean.has_relative_path() && !clean.has_filename()) clean = clean.parent_path();
  // A bare drive name such as "C:" gets a separator appended, so it names the drive's root "C:\\".
  if (!clean.has_relative_path() && clean.has_root_name() && !clean.has_root_directory())
    clean /= fs::path::string_type(1, fs::path::preferred_separator);
  return util::PathUtf8(clean);
}

std::string Join(const std::string& folder, const std::string& name) {
  return util::PathUtf8(util::Utf8Path(folder) / util::Utf8Path(name));
}

bool IsRoot(const std::string& path) {
  const fs::path p = util::Utf8Path(path);
  // "/" equals its root path and "/a" does not; used to leave Parent empty and to skip a home
  // folder that is itself a root.
  return p == p.root_path();
}

// Case-insensitive for ASCII letters, byte order to break ties, so that
// "b" and "B" sit together and the order is still total.
bool NameBefore(const FolderEntry& a, const FolderEntry& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  auto less = [&](char x, char y) {
    return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
  };
  if (std::lexicographical_compare(a.Name.begin(), a.Name.end(), b.Name.begin(), b.Name.end(),
                                   less))
    return true;
  if (std::lexicographical_compare(b.Name.begin(), b.Name.end(), a.Name.begin(), a.Name.end(),
                                   less))
    return false;
  // Names equal apart from case fall back to byte order. Example: "apple", "Banana", "banana",
  // since 'B' (0x42) sorts before 'b' (0x62).
  return a.Name < b.Name;
}

// A picture a mosaic may be made of: .png or .jpg, any letter case.
bool IsImageName(const std::string& name) {
  // At least one character must come before the four-character extension; ".jpeg" is not matched.
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".png" || ext == ".jpg";
}

// Whether `path` is an absolute folder this process can list.
bool Lists(const std::optional<std::string>& path) {
  if (!path || !util::Utf8Path(*path).is_absolute()) return false;
  std::error_code ec;
  fs::directory_iterator it(util::Utf8Path(*path), ec);
  return !ec;
}

}  // namespace

std::string HomeFolder() {
  if (const auto home = util::HomeFolder(); Lists(home)) return Clean(*home);
  if (const auto own = util::AccountHomeFolder(); Lists(own)) return Clean(*own);
  // Neither home folder is an absolute folder that lists, so the first root the system reports is
  // used.
  return util::sys::FileSystemRoots().front();
}

Result<FolderListing> ListFolders(const std::string& path) {
  FolderListing listing;
  std::string home = HomeFolder();
  if (path.empty()) {
    listing.Path = home;
  } else {
    if (!util::Utf8Path(path).is_absolute()) return Fail(NotAbsolute(path));
    listing.Path = Clean(path);
  }
  // Derived lexically: "/a/b" joined with ".." and cleaned gives "/a"; a root keeps Parent "".
  if (!IsRoot(listing.Path)) listing.Parent = Clean(Join(listing.Path, ".."));

  // The path itself first: a missing folder and a file are told apart from
  // a folder that cannot be read.
  // (ENOTDIR here means that a folder on the way is a file: nothing there.)
  util::sys::FileInfo info;
  if (util::sys::StatPath(listing.Path, info) != 0)
    return Fail(ReadError(listing.Path, Errno(errno == ENOTDIR ? ENOENT : errno)));
  // The path exists but is not a folder, so it is reported as "不是文件夹".
  if (!info.directory) return Fail(ReadError(listing.Path, Errno(ENOTDIR)));

  std::error_code ec;
  fs::directory_iterator it(util::Utf8Path(listing.Path), ec);
  if (ec) return Fail(ReadError(listing.Path, ec));
  // increment(ec) reports failures through ec instead of throwing. ec is checked at the top of
  // each pass and again after the loop, because a failed increment can also end the iteration.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(ReadError(listing.Path, ec));
    std::string name = util::PathUtf8(it->path().filename());
    if (name.empty() || name.front() == '.') continue;
    // Follows a link; a dangling one or one that cannot be examined is no
    // folder to offer, nor a file to show.
    std::error_code typeEc;
    // A separate error code per entry, so one entry that cannot be examined is skipped and the
    // listing goes on.
    if (it->is_directory(typeEc)) {
      listing.Folders.push_back({name, Join(listing.Path, name)});
    } else if (IsImageName(name) && it->is_regular_file(typeEc)) {
      listing.Files.push_back({name, Join(listing.Path, name)});
    }
  }
  if (ec) return Fail(ReadError(listing.Path, ec));
  std::sort(listing.Folders.begin(), listing.Folders.end(), NameBefore);
  std::sort(listing.Files.begin(), listing.Files.end(), NameBefore);
  // Counted before the cut: with 12000 images, FileCount is 12000 while Files keeps the first 500
  // by sort order.
  listing.FileCount = static_cast<int64_t>(listing.Files.size());
  if (listing.Files.size() > kMaxListedFiles) listing.Files.resize(kMaxListedFiles);

  for (const std::string& root : util::sys::FileSystemRoots()) {
    std::string label = root;
    // A trailing separator is dropped only when the root is longer than one character: "C:\\" is
    // labelled "C:", and "/" stays "/".
    if (label.size() > 1 && (label.back() == '/' || label.back() == '\\')) label.pop_back();
    listing.Roots.push_back({label, root});
  }
  // The home folder comes after the file system roots, labelled as the home folder.
  if (!IsRoot(home)) listing.Roots.push_back({"主目录", home});
  return listing;
}

std::string FolderNameProblem(const std::string& name) {
  if (name.empty()) return "文件夹名称无效：名称不能为空";
  if (name == "." || name == "..") return "文件夹名称无效：不能是 . 或 ..";
  for (const char c : name) {
    // Bytes below 0x20 and 0x7f are refused along with the listed reserved characters; bytes of
    // multi-byte UTF-8 characters pass.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
        std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      return "文件夹名称无效：不能包含 \\ / : * ? \" < > | 等字符";
  }
  // Windows drops them, and would make a folder of another name.
  if (name.back() == ' ' || name.back() == '.') return "文件夹名称无效：不能以空格或句点结尾";
  return "";
}

Result<std::string> CreateFolder(const std::string& parent, const std::string& name) {
  if (!util::Utf8Path(parent).is_absolute()) return Fail(NotAbsolute(parent));
  if (std::string problem = FolderNameProblem(name); !problem.empty()) return Fail(problem);
  const std::string folder = Clean(parent);
  util::sys::FileInfo info;
  if (util::sys::StatPath(folder, info) != 0) {
    const int err = errno;
    // Both a missing parent and a parent path that runs through a file are reported as a missing
    // folder.
    if (err == ENOENT || err == ENOTDIR) return Fail("文件夹不存在：" + folder);
    return Fail(ReadError(folder, Errno(err)));
  }
  if (!info.directory) return Fail("不是文件夹：" + folder);

  const std::string path = Join(folder, name);
  if (util::sys::MakeDir(path, 0777) == 0) return path;
  const int err = errno;
  switch (err) {
    case EEXIST: {
      util::sys::FileInfo there;
      // The name is taken already; a stat tells whether a folder or a file holds it, and a failed
      // stat is reported as a file.
      const bool isFolder = util::sys::StatPath(path, there) == 0 && there.directory;
      return Fail((isFolder ? "文件夹已存在：" : "已有同名文件：") + name);
    }
    case EACCES:
    case EPERM:
      return Fail("没有权限在此文件夹中新建文件夹：" + folder);
    case EROFS:
      return Fail("磁盘为只读，无法新建文件夹：" + folder);
    case ENAMETOOLONG:
      return Fail("文件夹名称无效：名称过长");
    case ENOSPC:
      return Fail("磁盘空间不足，无法新建文件夹：" + folder);
    default:
      // Any other errno is reported with the full new path and the system's text for it.
      return Fail("新建文件夹失败：" + path + "（" + util::ErrnoText(err) + "）");
  }
}

models::Json ToJson(const FolderListing& listing) {
  auto entries = [](const std::vector<FolderEntry>& list) {
    models::Json out = models::Json::array();
    for (const FolderEntry& e : list)
      out.push_back({{"name", models::ValidUtf8(e.Name)}, {"path", models::ValidUtf8(e.Path)}});
    return out;
  };
  // fileCount carries the full count while files holds at most kMaxListedFiles entries, so the
  // front end can tell the list was cut short.
  return {{"path", models::ValidUtf8(listing.Path)},
          {"parent", models::ValidUtf8(listing.Parent)},
          {"folders", entries(listing.Folders)},
          {"roots", entries(listing.Roots)},
          {"files", entries(listing.Files)},
          {"fileCount", listing.FileCount}};
}

}  // namespace velto::app
