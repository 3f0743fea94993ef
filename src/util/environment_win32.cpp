/*
 * Answers the environment queries on Windows through the wide-character C runtime and the shell's
 * known folders, converting every string between UTF-8 and UTF-16 at the boundary; both folder
 * lookups fall back on an environment variable when the shell gives no path.
 */
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>

#include "util/environment.h"
#include "util/win32_text.h"

namespace velto::util {
namespace {

std::optional<std::string> KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::optional<std::string> out;
  if (::SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path != nullptr && *path != L'\0')
    out = win32::Narrow(path);
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  const wchar_t* v = ::_wgetenv(win32::Widen(name).c_str());
  if (v == nullptr || *v == L'\0') return std::nullopt;
  return win32::Narrow(v);
}

void SetEnv(const char* name, const std::string& value) {
  ::_wputenv_s(win32::Widen(name).c_str(), win32::Widen(value).c_str());
}
// An empty value given to _wputenv_s removes the variable, which is how unsetting is done here.
void UnsetEnv(const char* name) { ::_wputenv_s(win32::Widen(name).c_str(), L""); }

std::optional<std::string> HomeFolder() {
  if (auto profile = KnownFolder(FOLDERID_Profile)) return profile;
  return GetEnv("USERPROFILE");
}

std::optional<std::string> AccountHomeFolder() { return HomeFolder(); }

std::optional<std::string> AppDataFolder() {
  if (auto local = KnownFolder(FOLDERID_LocalAppData)) return local;
  return GetEnv("LOCALAPPDATA");
}

}  // namespace velto::util
