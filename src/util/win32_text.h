// Text at the Windows system boundary: the system takes and gives UTF-16,
// this program holds UTF-8. Only the *_win32.cpp files use this.
#pragma once

#include <string>
#include <string_view>

namespace velto::util::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// One argument of a command line, quoted as CommandLineToArgvW and the C
// runtime read it back (backslashes before a quote doubled).
std::wstring QuoteArgument(const std::wstring& arg);
// errno for the thread's last Windows error (GetLastError).
int ErrnoFromLastError();
// The system's message for the last Windows error, in UTF-8.
std::string LastErrorText();

}  // namespace velto::util::win32
