#include <windows.h>

#include <atomic>

#include "util/stop_signals.h"
#include "util/win32_text.h"

namespace velto::util {
namespace {

std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
std::atomic<HANDLE> g_event{nullptr};
std::atomic<bool> g_secondEnds{false};
std::string g_lastWords;
// A request or Notify came: the process is on its way out.
std::atomic<bool> g_ending{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
  // Ctrl-C is SIGINT's 2; the ways of closing count as SIGTERM's 15.
  const int sig = type == CTRL_C_EVENT ? 2 : 15;
  if (g_count.fetch_add(1) >= 1 && g_secondEnds.load()) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), g_lastWords.data(),
                static_cast<DWORD>(g_lastWords.size()), &written, nullptr);
    ::ExitProcess(static_cast<UINT>(128 + sig));
  }
  int none = 0;
  g_first.compare_exchange_strong(none, sig);
  g_ending = true;
  if (HANDLE e = g_event.load()) ::SetEvent(e);
  return TRUE;
}

}  // namespace

struct StopSignals::State {
  HANDLE event = nullptr;
};

Result<std::unique_ptr<StopSignals>> StopSignals::Catch(const Options& options) {
  std::unique_ptr<StopSignals> out(new StopSignals());
  out->state_ = std::make_unique<State>();
  out->state_->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (out->state_->event == nullptr) return Fail("CreateEvent: " + win32::LastErrorText());
  g_count = 0;
  g_first = 0;
  g_ending = false;
  g_lastWords = options.LastWords;
  g_secondEnds = options.SecondEndsProcess;
  g_event = out->state_->event;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return out;
}

StopSignals::~StopSignals() {
  if (!state_) return;
  g_event = nullptr;
  // Once stopping, the handler stays, so that a repeated request while the
  // process winds down does not end it half way.
  if (!g_ending.load()) ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  if (state_->event != nullptr) ::CloseHandle(state_->event);
}

bool StopSignals::WaitFor(std::chrono::milliseconds timeout) {
  return ::WaitForSingleObject(state_->event, static_cast<DWORD>(timeout.count())) ==
         WAIT_OBJECT_0;
}

void StopSignals::Wait() { ::WaitForSingleObject(state_->event, INFINITE); }

void StopSignals::Notify() {
  g_ending = true;
  ::SetEvent(state_->event);
}

int StopSignals::Caught() const { return g_first.load(); }

}  // namespace velto::util
