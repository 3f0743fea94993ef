#include "app/list_folders.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "util/environment.h"
#include "util/fs.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::app {
namespace {

Error ReadError(const std::string& path, const std::string& reason) {
  return Error("无法读取文件夹：" + path + ": " + reason);
}

namespace fs = std::filesystem;

// "/a//b/./c/" -> "/a/b/c"; ".." resolved lexically, never above the root
// ("/", or a drive's "C:\\" on Windows).
std::string Clean(const std::string& path) {
  fs::path clean = util::Utf8Path(path).lexically_normal();
  while (clean.has_relative_path() && !clean.has_filename()) clean = clean.parent_path();
  if (!clean.has_relative_path() && clean.has_root_name() && !clean.has_root_directory())
    clean /= fs::path::string_type(1, fs::path::preferred_separator);
  return util::PathUtf8(clean);
}

std::string Join(const std::string& folder, const std::string& name) {
  return util::PathUtf8(util::Utf8Path(folder) / util::Utf8Path(name));
}

bool IsRoot(const std::string& path) {
  const fs::path p = util::Utf8Path(path);
  return p == p.root_path();
}

// Case-insensitive for ASCII letters, byte order to break ties, so that
// "b" and "B" sit together and the order is still total.
bool NameBefore(const FolderEntry& a, const FolderEntry& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  auto less = [&](char x, char y) {
    return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
  };
  if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                   less))
    return true;
  if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(),
                                   less))
    return false;
  return a.name < b.name;
}

}  // namespace

std::string HomeFolder() {
  const auto home = util::HomeFolder();
  if (home && util::Utf8Path(*home).is_absolute()) return Clean(*home);
  return util::sys::FileSystemRoots().front();
}

Result<FolderListing> ListFolders(const std::string& path) {
  FolderListing listing;
  std::string home = HomeFolder();
  if (path.empty()) {
    listing.path = home;
  } else {
    if (!util::Utf8Path(path).is_absolute()) return Fail(ReadError(path, "不是绝对路径"));
    listing.path = Clean(path);
  }
  if (!IsRoot(listing.path)) listing.parent = Clean(Join(listing.path, ".."));

  std::error_code ec;
  fs::directory_iterator it(util::Utf8Path(listing.path), ec);
  if (ec) return Fail(ReadError(listing.path, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(ReadError(listing.path, ec.message()));
    std::string name = util::PathUtf8(it->path().filename());
    if (name.empty() || name.front() == '.') continue;
    // Follows a link; a dangling one or one that cannot be examined is no
    // folder to offer.
    std::error_code typeEc;
    if (it->is_directory(typeEc)) listing.folders.push_back({name, Join(listing.path, name)});
  }
  if (ec) return Fail(ReadError(listing.path, ec.message()));
  std::sort(listing.folders.begin(), listing.folders.end(), NameBefore);

  for (const std::string& root : util::sys::FileSystemRoots()) {
    std::string label = root;
    if (label.size() > 1 && (label.back() == '/' || label.back() == '\\')) label.pop_back();
    listing.roots.push_back({label, root});
  }
  if (!IsRoot(home)) listing.roots.push_back({"主目录", home});
  return listing;
}

models::Json ToJson(const FolderListing& listing) {
  auto entries = [](const std::vector<FolderEntry>& list) {
    models::Json out = models::Json::array();
    for (const FolderEntry& e : list)
      out.push_back({{"name", models::ValidUtf8(e.name)}, {"path", models::ValidUtf8(e.path)}});
    return out;
  };
  return {{"path", models::ValidUtf8(listing.path)},
          {"parent", models::ValidUtf8(listing.parent)},
          {"folders", entries(listing.folders)},
          {"roots", entries(listing.roots)}};
}

}  // namespace velto::app
