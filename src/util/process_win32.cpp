/*
 * Runs a program to its end and collects what it prints: standard output and standard error share
 * one pipe, standard input reads NUL, and only those handles are inherited. A reader thread drains
 * the pipe while the calling thread waits on the process in 50 ms steps, and terminates it once
 * the cancel flag is set. Handle closes each owned handle when it leaves scope, so every early
 * return releases what was opened so far.
 */
#include <windows.h>

#include <thread>

#include "util/process.h"
#include "util/win32_text.h"

namespace velto::util {
namespace {

using win32::Widen;

// Copies are deleted so each handle is closed once; null and INVALID_HANDLE_VALUE both count as
// empty.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  void Reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

}  // namespace

// Any nonzero Signal gives the same text whatever its number; otherwise ExitCode 3 gives "exit
// status 3".
std::string ProcessResult::StatusText() const {
  if (Signal != 0) return "signal: Killed";
  return "exit status " + std::to_string(ExitCode);
}

Result<ProcessResult> RunProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::atomic<bool>* cancel) {
  const std::string startPrefix = "start " + program + ": ";
  // The output pipe's write end is the only handle the program inherits.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd, writeEnd;
  if (!::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0))
    return Fail(startPrefix + win32::LastErrorText());
  ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  // Opened with the inheritable attributes so the program can take it as standard input, where it
  // reads end of file at once.
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));

  std::wstring line = win32::QuoteArgument(Widen(program));
  for (const auto& a : args) line += L" " + win32::QuoteArgument(Widen(a));

  // Only the three standard handles are handed over, not every inheritable
  // handle this process has.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attributeBuffer(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return Fail(startPrefix + win32::LastErrorText());
  HANDLE handed[2] = {writeEnd.h, nul.h};
  ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                              sizeof handed, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.h;
  startup.StartupInfo.hStdOutput = writeEnd.h;
  startup.StartupInfo.hStdError = writeEnd.h;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  // Inheritance must be on for the handle list to apply; the attribute list is deleted just after,
  // whether or not the start succeeded.
  const BOOL ok = ::CreateProcessW(Widen(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW |
                                       CREATE_UNICODE_ENVIRONMENT,
                                   nullptr, nullptr, &startup.StartupInfo, &started);
  ::DeleteProcThreadAttributeList(attributes);
  if (!ok) return Fail(startPrefix + win32::LastErrorText());
  Handle process(started.hProcess);
  ::CloseHandle(started.hThread);
  writeEnd.Reset();  // our copy: the read end sees the end when the program's go

  ProcessResult result;
  bool killed = false;
  // The reader runs beside the cancel watch: a blocked read cannot look at
  // the flag.
  std::thread reader([&] {
    char buffer[16384];
    DWORD got = 0;
    // Ends when ReadFile fails, as it does once every write end is closed, or when it reads zero
    // bytes.
    while (::ReadFile(readEnd.h, buffer, sizeof buffer, &got, nullptr) && got > 0)
      result.Output.append(buffer, got);
  });
  // The cancel flag is read once per 50 ms wait; after TerminateProcess the loop still waits for
  // the process to end, and killed prevents a second termination.
  while (::WaitForSingleObject(process.h, 50) == WAIT_TIMEOUT) {
    if (cancel != nullptr && cancel->load() && !killed) {
      ::TerminateProcess(process.h, 1);
      killed = true;
    }
  }
  // Joined before result is touched again, since the reader thread writes result.Output.
  reader.join();
  DWORD code = 0;
  ::GetExitCodeProcess(process.h, &code);
  // A cancelled run reports Signal 9 and ExitCode -1 rather than the code 1 that TerminateProcess
  // gave it.
  if (killed) {
    result.Signal = 9;
    result.ExitCode = -1;
  } else {
    result.ExitCode = static_cast<int>(code);
  }
  return result;
}

}  // namespace velto::util
