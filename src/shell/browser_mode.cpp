#include "shell/browser_mode.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "logic/start.h"
#include "shell/browser_server.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/open_folder.h"

namespace velto::shell {
namespace {

// How long the end of serving waits for the calls in flight; a call still
// running then (a cut) ends with the process.
constexpr std::chrono::seconds kStopGrace{5};

std::atomic<int> g_stop_fd{-1};

extern "C" void OnStopSignal(int) {
  int saved = errno;
  int fd = g_stop_fd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
  errno = saved;
}

// A request to stop serving: SIGINT, SIGTERM or the page's Quit. The
// signals are caught by a handler that only writes to an eventfd, so they
// may arrive on any thread of the process (the loggers' threads were
// started before this and do not block them). The handlers in place
// before are restored at destruction. One instance at a time.
class StopRequest {
 public:
  StopRequest() : fd_(::eventfd(0, EFD_CLOEXEC)) {
    if (fd_ < 0) return;
    g_stop_fd = fd_;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopRequest() {
    if (fd_ < 0) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    g_stop_fd = -1;
    ::close(fd_);
  }
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  Status Check() const {
    if (fd_ < 0) return Fail("eventfd: " + util::ErrnoText(errno));
    return Ok();
  }
  void Notify() const { OnStopSignal(0); }
  // Blocks until Notify or a stop signal.
  void Wait() const {
    uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace

Status RunBrowserMode(app::App& app, const BrowserModeOptions& options) {
  StopRequest stop;
  if (Status ready = stop.Check(); !ready) return ready;
  auto server = BrowserServer::Start(app, {options.port, [&stop] { stop.Notify(); }});
  if (!server) return Fail(server.error());

  std::string address = (*server)->Address();
  util::ConsoleLine(address);
  if (options.open) {
    if (Status opened = util::StartDetached({"xdg-open", address}); !opened)
      std::fprintf(stderr, "无法打开浏览器：%s\n", opened.error().message().c_str());
  }

  stop.Wait();
  // A cut still running is stopped first, so that it ends as a stop does
  // (its record "已停止", its cache kept for the next cut to resume).
  (void)logic::StopAnyCut();
  if (!(*server)->Stop(kStopGrace)) {
    // A call still runs (a cut): the process ends without waiting for it,
    // leaving its files as they are, as quitting the window does.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  return Ok();
}

}  // namespace velto::shell
