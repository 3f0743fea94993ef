#include "logic/cut_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "util/paths.h"
#include "util/fs.h"

namespace velto::logic {
namespace {

const char* kBusy = "还有未完成的切图任务，请稍后再试！";


}  // namespace

std::string CutLockPath() { return util::paths::CutLockPath(); }

Result<CutLock> CutLock::TryAcquire(int64_t taskId) {
  const std::string path = CutLockPath();
  util::ScopedFd f(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (f.get() < 0) return Fail("open " + path + ": " + util::ErrnoText(errno));
  while (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Fail(kBusy);
    return Fail("flock " + path + ": " + util::ErrnoText(errno));
  }
  // The holder's id, for readers that want to know which map is cutting.
  const std::string id = std::to_string(taskId);
  if (::ftruncate(f.get(), 0) != 0 ||
      ::pwrite(f.get(), id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    return Fail("write " + path + ": " + util::ErrnoText(errno));
  }
  return CutLock(f.Release());
}

CutLock& CutLock::operator=(CutLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

CutLock::~CutLock() {
  if (fd_ < 0) return;
  // Emptied first, so that a reader never takes a finished cut's id for a
  // running one.
  (void)::ftruncate(fd_, 0);
  ::close(fd_);  // releases the lock
}

std::optional<int64_t> CutLockHolder() {
  const std::string path = CutLockPath();
  util::ScopedFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (f.get() < 0) return std::nullopt;  // never cut here: nobody holds it
  while (::flock(f.get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::nullopt;
    char buf[32];
    ssize_t n = ::pread(f.get(), buf, sizeof buf, 0);
    int64_t id = 0;
    if (n > 0) std::from_chars(buf, buf + n, id);
    return id;
  }
  return std::nullopt;  // the shared lock was free: released with the fd
}

}  // namespace velto::logic
