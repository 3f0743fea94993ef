/*
 * Windows forms of the same calls. A program is found by SearchPathW, which adds ".exe" when the
 * name has no extension. It is started with a command line of quoted arguments, inherits no handle
 * and gets no console. Its handles are closed at once, so nothing waits for it. Folders open in
 * explorer with backslashes, and addresses open through the shell's "open" verb.
 */
#include <windows.h>
#include <shellapi.h>

#include "util/fs.h"
#include "util/open_folder.h"
#include "util/win32_text.h"

namespace velto::util {

using win32::Widen;

std::string FindInPath(const std::string& program) {
  // On success SearchPathW returns the length without the terminator. When the buffer is too small
  // it returns the size needed with the terminator. So a 300-character path first yields 301, the
  // buffer grows to 301, and the second call returns 300.
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::SearchPathW(nullptr, Widen(program).c_str(), L".exe",
                                  static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return {};
    if (n < found.size()) {
      found.resize(n);
      return win32::Narrow(found);
    }
    found.resize(n);
  }
}

Status StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("exec: no program");
  const std::string exe = FindInPath(argv[0]);
  if (exe.empty()) return Fail("exec: \"" + argv[0] + "\": executable file not found in %PATH%");
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += win32::QuoteArgument(Widen(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handle of ours is inherited; the program gets no console of ours.
  if (!::CreateProcessW(Widen(exe).c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                        &started))
    return Fail("CreateProcess " + exe + ": " + win32::LastErrorText());
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  // Success means only that the process was created; its exit is never collected.
  return Ok();
}

Status OpenFolderInExplorer(const std::string& path) {
  if (!PathExists(path)) return Fail("文件夹不存在: " + path);
  // explorer is given backslashes, since forward slashes in its argument are converted first.
  std::string native = path;
  for (char& c : native)
    if (c == '/') c = '\\';
  return StartDetached({"explorer", native});
}

Status OpenInBrowser(const std::string& address) {
  // The shell's association for the address's scheme is the user's
  // default browser. Values above 32 mean success.
  const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
      nullptr, L"open", Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return Fail("打开浏览器失败: " + win32::LastErrorText());
  return Ok();
}

}  // namespace velto::util
