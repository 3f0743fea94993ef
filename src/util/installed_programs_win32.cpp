/*
 * Collects candidate program locations on Windows from the registry's App Paths keys and the
 * program-folder environment variables. DefaultValue reads one key's default value, expands it and
 * strips quotes. AddOnce keeps the first of equal, non-empty entries, so the order of the calls is
 * the order of preference.
 */
#include <windows.h>

#include <algorithm>

#include "util/environment.h"
#include "util/installed_programs.h"
#include "util/win32_text.h"

namespace velto::util {
namespace {

void AddOnce(std::vector<std::string>& list, std::string value) {
  if (value.empty() || std::find(list.begin(), list.end(), value) != list.end()) return;
  list.push_back(std::move(value));
}

// The default value of `key` (REG_SZ or REG_EXPAND_SZ, expanded), empty
// when there is none.
std::string DefaultValue(HKEY root, const std::wstring& key, REGSAM view) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
    return {};
  std::wstring value;
  DWORD type = 0, bytes = 0;
  // The first query only learns the type and byte size; the buffer gets one extra wchar_t so the
  // value ends in a terminator even when the stored one does not, and wcsnlen trims at the first
  // null.
  if (::RegQueryValueExW(opened, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
    value.resize(bytes / sizeof(wchar_t) + 1);
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(opened, nullptr, nullptr, &type,
                           reinterpret_cast<BYTE*>(value.data()), &size) == ERROR_SUCCESS)
      value.resize(wcsnlen(value.c_str(), value.size()));
    else
      value.clear();
  }
  ::RegCloseKey(opened);
  if (type == REG_EXPAND_SZ && !value.empty()) {
    std::wstring expanded(32768, L'\0');
    DWORD n = ::ExpandEnvironmentStringsW(value.c_str(), expanded.data(),
                                          static_cast<DWORD>(expanded.size()));
    // n counts the terminator; when the result does not fit in the buffer, n exceeds its size and
    // the unexpanded value is kept.
    if (n > 0 && n <= expanded.size()) value.assign(expanded.c_str());
  }
  // Some installers write the path in quotes.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  return win32::Narrow(value);
}

}  // namespace

std::vector<std::string> RegisteredAppPaths(const std::string& exeName) {
  const std::wstring key =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + win32::Widen(exeName);
  std::vector<std::string> paths;
  AddOnce(paths, DefaultValue(HKEY_CURRENT_USER, key, 0));
  AddOnce(paths, DefaultValue(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY));
  AddOnce(paths, DefaultValue(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY));
  return paths;
}

std::vector<std::string> ProgramFolders() {
  std::vector<std::string> folders;
  // ProgramW6432 names the 64-bit folder also for a 32-bit process, where ProgramFiles points at
  // the x86 one; AddOnce drops it when it equals ProgramFiles.
  for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)", "LOCALAPPDATA"})
    if (auto value = GetEnv(name)) AddOnce(folders, *value);
  return folders;
}

}  // namespace velto::util
