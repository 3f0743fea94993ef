#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "util/fs.h"
#include "util/stop_signals.h"

namespace velto::util {
namespace {

std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_secondEnds{false};
// A request or Notify came: the process is on its way out.
std::atomic<bool> g_ending{false};
// Written before the handlers are set; read only by the handler.
std::string g_lastWords;

void Wake() {
  const int fd = g_wakeFd.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

extern "C" void OnStopSignal(int sig) {
  const int saved = errno;
  if (g_count.fetch_add(1) >= 1 && g_secondEnds.load()) {
    (void)!::write(STDERR_FILENO, g_lastWords.data(), g_lastWords.size());
    ::_exit(128 + sig);
  }
  int none = 0;
  g_first.compare_exchange_strong(none, sig);
  g_ending = true;
  Wake();
  errno = saved;
}

}  // namespace

struct StopSignals::State {
  ScopedFd fd;
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
};

Result<std::unique_ptr<StopSignals>> StopSignals::Catch(const Options& options) {
  std::unique_ptr<StopSignals> out(new StopSignals());
  out->state_ = std::make_unique<State>();
  out->state_->fd = ScopedFd(::eventfd(0, EFD_CLOEXEC));
  if (out->state_->fd.get() < 0) return Fail("eventfd: " + ErrnoText(errno));
  g_count = 0;
  g_first = 0;
  g_ending = false;
  g_lastWords = options.LastWords;
  g_secondEnds = options.SecondEndsProcess;
  g_wakeFd = out->state_->fd.get();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &out->state_->oldInt);
  ::sigaction(SIGTERM, &action, &out->state_->oldTerm);
  return out;
}

StopSignals::~StopSignals() {
  if (!state_) return;
  g_wakeFd = -1;
  // Once stopping, the handler stays: a sender may repeat its request
  // (timeout(1) and service managers signal the process and then its
  // group), and one arriving while the process winds down must not kill it
  // half way with the default action.
  if (g_ending.load()) return;
  ::sigaction(SIGINT, &state_->oldInt, nullptr);
  ::sigaction(SIGTERM, &state_->oldTerm, nullptr);
}

bool StopSignals::WaitFor(std::chrono::milliseconds timeout) {
  pollfd pfd{state_->fd.get(), POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  uint64_t count = 0;
  return ::read(state_->fd.get(), &count, sizeof count) == sizeof count;
}

void StopSignals::Wait() {
  while (!WaitFor(std::chrono::milliseconds(1000))) {
  }
}

void StopSignals::Notify() {
  g_ending = true;
  Wake();
}

int StopSignals::Caught() const { return g_first.load(); }

}  // namespace velto::util
