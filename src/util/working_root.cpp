/*
 * Chooses the folder that holds the user's data, and makes it when it is a user data folder.
 * RealInputs gathers environment values and probes of the executable's folder. ChooseWorkingRoot
 * applies the rule to those inputs without touching the disk, and Resolve adds the folder
 * creation. CurrentWorkingRoot caches that result behind a mutex, per value of VELTO_SLICE_HOME.
 */
#include "util/working_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "util/environment.h"
#include "util/exe_dir.h"
#include "util/fs.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::util {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "velto-slice";

// Absolute and normalised, without a trailing slash, so that every path
// derived from the root and every line showing it read the same.
std::string CleanPath(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(Utf8Path(path), ec);
  // When the absolute form cannot be worked out, the path is kept as given rather than failing.
  if (ec) abs = Utf8Path(path);
  fs::path norm = abs.lexically_normal();
  // A trailing separator leaves an empty filename: /a/b/ becomes /a/b, while a bare root such as /
  // is kept.
  if (!norm.has_filename() && norm.has_parent_path() && norm != norm.root_path())
    norm = norm.parent_path();
  return PathUtf8(norm);
}

RootInputs RealInputs() {
  RootInputs in;
  in.VeltoSliceHome = GetEnv("VELTO_SLICE_HOME");
  in.XdgDataHome = GetEnv("XDG_DATA_HOME");
  in.Home = HomeFolder();
  in.AppData = AppDataFolder();
  in.ExeDir = ExeDir();
  in.ExeDirWritable = FolderWritable(in.ExeDir);
  // An unknown folder counts as not installed, with no probe for the marker.
  in.ExeDirInstalled =
      !in.ExeDir.empty() && PathExists(PathUtf8(Utf8Path(in.ExeDir) / kInstalledMarker));
  return in;
}

Result<RootChoice> Resolve() {
  auto choice = ChooseWorkingRoot(RealInputs());
  if (!choice) return choice;
  // Only the user data cases create the folder; a folder named by the environment or the
  // executable's own folder is used as found.
  switch (choice->Reason) {
    case RootReason::kEnvironment:
    case RootReason::kBesideExecutable:
      break;
    default:
      if (auto made = MakePrivateDir(choice->Path); !made)
        return FailWrap("创建工作目录失败: ", made.error());
  }
  return choice;
}

}  // namespace

bool IsSystemLocation(const std::string& dir) {
  const fs::path path = Utf8Path(dir).lexically_normal();
  // /usr/local lies below /usr, so two prefixes cover all three.
  for (const char* text : {"/usr", "/opt"}) {
    const fs::path prefix(text);
    // Paths are compared component by component: /usr/local/bin starts with /usr, but /usrx does
    // not.
    if (std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end()).first ==
        prefix.end())
      return true;
  }
  return false;
}

Result<RootChoice> ChooseWorkingRoot(const RootInputs& in) {
  if (in.VeltoSliceHome && !in.VeltoSliceHome->empty())
    return RootChoice{CleanPath(*in.VeltoSliceHome), RootReason::kEnvironment};

  // This reason stands when ExeDir is empty; the branches below replace it with why the
  // executable's folder was passed over.
  RootReason userData = RootReason::kUserDataExeUnknown;
  if (!in.ExeDir.empty()) {
    if (IsSystemLocation(in.ExeDir))
      userData = RootReason::kUserDataSystemFolder;
    else if (in.ExeDirInstalled)
      userData = RootReason::kUserDataInstalled;
    else if (!in.ExeDirWritable)
      userData = RootReason::kUserDataNotWritable;
    else
      return RootChoice{CleanPath(in.ExeDir), RootReason::kBesideExecutable};
  }

  // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
  fs::path base;
  // AppData takes precedence over the XDG rule; an empty AppData or Home counts as unset.
  if (in.AppData && !in.AppData->empty())
    base = Utf8Path(*in.AppData);
  else if (in.XdgDataHome && Utf8Path(*in.XdgDataHome).is_absolute())
    base = Utf8Path(*in.XdgDataHome);
  else if (in.Home && !in.Home->empty())
    base = Utf8Path(*in.Home) / ".local" / "share";
  else
    return Fail("找不到用户主目录，无法确定工作目录（可设置 VELTO_SLICE_HOME）");
  return RootChoice{CleanPath(PathUtf8(base / kFolderName)), userData};
}

std::string RootReasonText(RootReason reason) {
  switch (reason) {
    case RootReason::kEnvironment:
      return "由 VELTO_SLICE_HOME 指定";
    case RootReason::kBesideExecutable:
      return "程序所在文件夹，便携方式";
    case RootReason::kUserDataNotWritable:
      return "用户数据文件夹，程序所在文件夹不可写";
    case RootReason::kUserDataSystemFolder:
      return "用户数据文件夹，程序所在文件夹为系统目录";
    case RootReason::kUserDataExeUnknown:
      return "用户数据文件夹，无法确定程序所在文件夹";
    case RootReason::kUserDataInstalled:
      return "用户数据文件夹，程序为安装版";
  }
  // Reached only for a value outside the named enumerators.
  return "";
}

Result<RootChoice> CurrentWorkingRoot() {
  // Worked out again only when VELTO_SLICE_HOME changes: the probes of the
  // executable's folder and the user data folder's creation happen once.
  static std::mutex mu;
  // An outer nullopt means not yet worked out, so an unset variable (inner nullopt) is still a
  // distinct cached key.
  static std::optional<std::optional<std::string>> key;
  static Result<RootChoice> cached;
  auto home = GetEnv("VELTO_SLICE_HOME");
  std::lock_guard lock(mu);
  if (!key || *key != home) {
    // A failure is cached as well and returned until the variable's value changes.
    cached = Resolve();
    key = home;
  }
  return cached;
}

std::string WorkingRootLine() {
  auto root = CurrentWorkingRoot();
  if (!root) return root.error().message();
  return "工作目录：" + root->Path + "（" + RootReasonText(root->Reason) + "）";
}

Status MakePrivateDir(const std::string& dir) {
  const fs::path path = Utf8Path(dir).lexically_normal();
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Fail(dir + ": " + ec.message());
  }
  const std::string text = PathUtf8(path);
  if (sys::MakeDir(text, 0700) != 0) {
    const int err = errno;
    // An existing directory is accepted without the mode change, so its current mode is left as it
    // is.
    if (err == EEXIST && fs::is_directory(path, ec)) return Ok();
    return Fail(dir + ": " + ErrnoText(err));
  }
  // mkdir's mode passes through the umask; the folder is the user's alone
  // whatever the umask says.
  if (sys::ChangeMode(text, 0700) != 0) return Fail(dir + ": " + ErrnoText(errno));
  return Ok();
}

}  // namespace velto::util
