/*
 * Starts and tracks a child process with posix_spawn. Start builds an argv terminated by a null
 * pointer whose first element is the program path, sends descriptors 0 to 2 to /dev/null, resets
 * the signal mask and dispositions, and keeps the pid in State. WaitFor polls waitpid without
 * blocking. Its Reaped flag, guarded by Mu, stops RequestClose and Kill from signalling a pid that
 * has already been collected.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/child_process.h"

extern char** environ;

namespace velto::util {

struct ChildProcess::State {
  pid_t Pid = -1;
  std::mutex Mu;
  bool Reaped = false;  // guarded by Mu
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                          const std::vector<std::string>& args) {
  const std::string prefix = "start " + program + ": ";
  std::vector<char*> argv;
  // posix_spawn takes char* const[], and these strings outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Signals this process ignores or blocks are the program's own business.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Every signal gets its default disposition in the child, with none blocked.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number directly instead of setting errno.
  if (err != 0) return Fail(prefix + std::strerror(err));
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->state_ = std::make_unique<State>();
  child->state_->Pid = pid;
  return child;
}

ChildProcess::~ChildProcess() {
  // A program that has ended is collected; one still running is left to
  // run (it is reparented when this process ends).
  if (state_) WaitFor(std::chrono::milliseconds(0));
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(state_->Mu);
      if (state_->Reaped) return true;
      int status = 0;
      // WNOHANG makes waitpid return 0 at once while the child still runs.
      pid_t got = ::waitpid(state_->Pid, &status, WNOHANG);
      // ECHILD means no such child can be waited for, so it is taken to have ended.
      if (got == state_->Pid || (got < 0 && errno == ECHILD)) {
        state_->Reaped = true;
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    // Polls every 20 ms, and the lock is released while sleeping.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

long ChildProcess::Id() const { return state_->Pid; }

bool ChildProcess::RequestClose() {
  std::lock_guard lock(state_->Mu);
  // Returns false once the child has been reaped.
  return !state_->Reaped && ::kill(state_->Pid, SIGTERM) == 0;
}

void ChildProcess::Kill() {
  std::lock_guard lock(state_->Mu);
  if (!state_->Reaped) ::kill(state_->Pid, SIGKILL);
}

std::intptr_t ChildProcess::MainWindow() const { return 0; }

}  // namespace velto::util
