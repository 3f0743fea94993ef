#include "util/process.h"

#include <poll.h>
#include <signal.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/fs.h"

extern char** environ;

namespace velto::util {
namespace {


// posix_spawn's file actions, destroyed on every way out.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Waits for the child, retrying when a signal interrupts the wait.
int WaitChild(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::string ProcessResult::StatusText() const {
  if (Signal != 0) {
    const char* name = ::strsignal(Signal);
    return std::string("signal: ") + (name ? name : std::to_string(Signal));
  }
  return "exit status " + std::to_string(ExitCode);
}

Result<ProcessResult> RunProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::atomic<bool>* cancel) {
  const std::string startPrefix = "start " + program + ": ";

  // Both ends close on exec; the child's copy of the write end is made by
  // dup2 onto 1 and 2, which clears that flag on the copies only.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(startPrefix + ErrnoText(errno));
  ScopedFd readEnd(fds[0]);
  ScopedFd writeEnd(fds[1]);

  SpawnActions actions;
  if (!actions.ok()) return Fail(startPrefix + "cannot prepare the process");
  int err = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors another thread opened without close-on-exec stay out too.
  if (err == 0) err = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif
  if (err != 0) return Fail(startPrefix + ErrnoText(err));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The program starts with every signal at its default and none blocked,
  // whatever the calling thread blocks, and in a process group of its own:
  // a Ctrl-C meant for this program reaches it, not the tools it runs, which
  // it ends itself when it stops.
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) return Fail(startPrefix + "cannot prepare the process");
  struct AttrGuard {
    posix_spawnattr_t* a;
    ~AttrGuard() { ::posix_spawnattr_destroy(a); }
  } attrGuard{&attr};
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  err = ::posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (err == 0) err = ::posix_spawnattr_setpgroup(&attr, 0);
  if (err != 0) return Fail(startPrefix + ErrnoText(err));

  pid_t pid = -1;
  err = ::posix_spawn(&pid, program.c_str(), actions.get(), &attr, argv.data(), environ);
  if (err != 0) return Fail(startPrefix + ErrnoText(err));
  // Only the child keeps the write end, so the read below sees EOF when the
  // child (and anything it left running with that pipe) is done.
  writeEnd.Reset();

  ProcessResult result;
  int readErr = 0;
  char buf[8192];
  bool killed = false;
  for (;;) {
    if (cancel != nullptr) {
      // Wait for output a little at a time, so a cancel is seen at once.
      pollfd pfd{readEnd.get(), POLLIN, 0};
      const int ready = ::poll(&pfd, 1, 50);
      if (!killed && cancel->load()) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
      if (ready == 0) continue;
      if (ready < 0) {
        if (errno == EINTR) continue;
        readErr = errno;
        break;
      }
    }
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n > 0) {
      result.Output.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    readErr = errno;
    break;
  }
  // Closing first lets a child still writing end on a broken pipe rather
  // than block the wait below.
  readEnd.Reset();

  int status = 0;
  if (int werr = WaitChild(pid, &status); werr != 0)
    return Fail("wait " + program + ": " + ErrnoText(werr));
  if (readErr != 0) return Fail("read output of " + program + ": " + ErrnoText(readErr));

  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace velto::util
