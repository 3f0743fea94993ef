/*
 * Starts and tracks a child process with CreateProcessW. Start quotes the program and each
 * argument into one wide command line, keeps the process handle and id, and closes the thread
 * handle at once. WaitFor and Kill use the process handle. RequestClose and MainWindow both walk
 * all top-level windows with VisitWindow, which matches each window to the child by process id.
 */
#include <windows.h>

#include <utility>

#include "util/child_process.h"
#include "util/win32_text.h"

namespace velto::util {
namespace {

struct WindowSearch {
  DWORD Pid = 0;
  HWND Found = nullptr;
  bool CloseAll = false;
  int Closed = 0;
};

// In close mode, posts WM_CLOSE to every window of the process and counts the posts that succeed.
// Otherwise it stops at the first visible window that has no owner. Returning FALSE ends
// EnumWindows early.
BOOL CALLBACK VisitWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid != search->Pid) return TRUE;
  if (search->CloseAll) {
    if (::PostMessageW(window, WM_CLOSE, 0, 0)) ++search->Closed;
    return TRUE;
  }
  if (!::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  search->Found = window;
  return FALSE;
}

}  // namespace

struct ChildProcess::State {
  HANDLE Process = nullptr;
  DWORD Pid = 0;
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                          const std::vector<std::string>& args) {
  const std::string prefix = "start " + program + ": ";
  std::wstring line = win32::QuoteArgument(win32::Widen(program));
  for (const auto& a : args) line += L" " + win32::QuoteArgument(win32::Widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // no handle of ours: the null device
  PROCESS_INFORMATION started{};
  // No handle is inherited, and the program gets no console of ours.
  if (!::CreateProcessW(win32::Widen(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                        &started))
    return Fail(prefix + win32::LastErrorText());
  ::CloseHandle(started.hThread);
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->state_ = std::make_unique<State>();
  child->state_->Process = started.hProcess;
  child->state_->Pid = started.dwProcessId;
  return child;
}

ChildProcess::~ChildProcess() {
  // Only the handle is closed; a program still running keeps running.
  if (state_ && state_->Process != nullptr) ::CloseHandle(state_->Process);
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  // Any other result, such as a timeout or a failure, means the process is still treated as
  // running.
  return ::WaitForSingleObject(state_->Process, static_cast<DWORD>(timeout.count())) ==
         WAIT_OBJECT_0;
}

long ChildProcess::Id() const { return static_cast<long>(state_->Pid); }

bool ChildProcess::RequestClose() {
  WindowSearch search{state_->Pid, nullptr, true, 0};
  ::EnumWindows(&VisitWindow, reinterpret_cast<LPARAM>(&search));
  return search.Closed > 0;
}

void ChildProcess::Kill() { ::TerminateProcess(state_->Process, 1); }

std::intptr_t ChildProcess::MainWindow() const {
  WindowSearch search{state_->Pid, nullptr, false, 0};
  ::EnumWindows(&VisitWindow, reinterpret_cast<LPARAM>(&search));
  return reinterpret_cast<std::intptr_t>(search.Found);
}

}  // namespace velto::util
