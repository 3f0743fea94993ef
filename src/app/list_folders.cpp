#include "app/list_folders.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "util/fs.h"

namespace velto::app {
namespace {

Error ReadError(const std::string& path, const std::string& reason) {
  return Error("无法读取文件夹：" + path + ": " + reason);
}

// "/a//b/./c/" -> "/a/b/c"; ".." resolved lexically, never above "/".
std::string Clean(const std::string& path) {
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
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

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string HomeFolder() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && env[0] == '/') return Clean(env);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return Clean(found->pw_dir);
  return "/";
}

Result<FolderListing> ListFolders(const std::string& path) {
  FolderListing listing;
  std::string home = HomeFolder();
  if (path.empty()) {
    listing.path = home;
  } else {
    if (path.front() != '/') return Fail(ReadError(path, "不是绝对路径"));
    listing.path = Clean(path);
  }
  if (listing.path != "/") listing.parent = Clean(Join(listing.path, ".."));

  std::unique_ptr<DIR, DirCloser> dir(::opendir(listing.path.c_str()));
  if (!dir) return Fail(ReadError(listing.path, util::ErrnoText(errno)));
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(ReadError(listing.path, util::ErrnoText(errno)));
      break;
    }
    std::string name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Follows the link; a dangling one or one that cannot be examined is
      // no folder to offer.
      struct stat st {};
      folder = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) listing.folders.push_back({name, Join(listing.path, name)});
  }
  std::sort(listing.folders.begin(), listing.folders.end(), NameBefore);

  listing.roots.push_back({"/", "/"});
  if (home != "/") listing.roots.push_back({"主目录", home});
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
