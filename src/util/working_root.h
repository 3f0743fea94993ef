// Where the program keeps everything of the user's (tasks, logs, cache, the
// settings file): the working root. In this order:
//   1. $VELTO_SLICE_HOME when set and not empty;
//   2. the executable's folder when the program runs from a folder of its
//      own: writable by this user, not a system location (/usr,
//      /usr/local, /opt or below) and without the installer's marker file
//      (kInstalledMarker: a per-user install on Windows is writable, yet
//      its folder holds the program only);
//   3. $XDG_DATA_HOME/velto-slice, $XDG_DATA_HOME used only when absolute,
//      else ~/.local/share/velto-slice ($HOME, else the password database);
//      made on first use, the last folder with mode 0700. On Windows the
//      system's local application data folder takes the place of the XDG
//      folders: %LOCALAPPDATA%\velto-slice.
// Two users of one installed program thus each get their own maps, and
// nothing is written under the install prefix.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace velto::util {

enum class RootReason {
  kEnvironment,       // VELTO_SLICE_HOME
  kBesideExecutable,  // a folder of the program's own (portable use)
  kUserDataNotWritable,
  kUserDataSystemFolder,
  kUserDataExeUnknown,
  kUserDataInstalled,  // the installer's marker beside the executable
};

// The file the Windows installer puts beside the executable (the zip has
// none, so an unpacked copy stays portable).
inline constexpr const char* kInstalledMarker = "velto-slice.installed";

// What the rule looks at: the environment's values (nullopt when unset) and
// the executable's folder as found (symlinks resolved; empty when unknown).
struct RootInputs {
  std::optional<std::string> VeltoSliceHome;
  std::optional<std::string> XdgDataHome;
  std::optional<std::string> Home;  // $HOME, else the password database's
  std::string ExeDir;
  bool ExeDirWritable = false;
  // The system's per-user folder for programs' data where it has one
  // (Windows); when set it is the base instead of the XDG rule.
  std::optional<std::string> AppData;
  bool ExeDirInstalled = false;  // kInstalledMarker is in ExeDir
};

struct RootChoice {
  std::string Path;  // absolute, normalised, no trailing slash
  RootReason Reason = RootReason::kEnvironment;
  bool operator==(const RootChoice&) const = default;
};

// The rule alone, creating nothing. Fails when the user data folder is
// needed and no home folder is known.
Result<RootChoice> ChooseWorkingRoot(const RootInputs& in);

// True for /usr, /usr/local, /opt and every folder below them (compared by
// path components; give it a path with symlinks resolved).
bool IsSystemLocation(const std::string& dir);

// Why the root was chosen, for the user: "由 VELTO_SLICE_HOME 指定", ...
std::string RootReasonText(RootReason reason);

// The process's working root: the rule over the real environment and
// executable, worked out once per value of VELTO_SLICE_HOME (tests point it
// at a folder of their own per test). The user data folder is made on first
// use; a failure there ("创建工作目录失败: <folder>: ...") is returned on
// every call. Any thread.
Result<RootChoice> CurrentWorkingRoot();

// "工作目录：<path>（<why>）", the line `help` and the application log's
// start show; the error's text when there is no working root.
std::string WorkingRootLine();

// Makes `dir` with its parents, the parents with the default mode and
// `dir` itself, when new, with mode 0700. Errors name the folder.
Status MakePrivateDir(const std::string& dir);

}  // namespace velto::util
