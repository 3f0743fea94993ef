#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "util/program_start.h"
#include "util/win32_text.h"

namespace velto::util {

std::vector<std::string> StartProgram(int, char**) {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

void ReleaseOwnConsole() {
  // A console of our own has this process as its only one; a shell's has
  // the shell too.
  if (::GetConsoleWindow() == nullptr) return;
  DWORD ids[2] = {};
  if (::GetConsoleProcessList(ids, 2) == 1) ::FreeConsole();
}

}  // namespace velto::util
