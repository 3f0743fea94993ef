#include "logic/cut_lock.h"


#include <cerrno>
#include <charconv>
#include <filesystem>

#include "util/paths.h"
#include "util/fs.h"
#include "util/sys_file.h"

namespace velto::logic {
namespace {

const char* kBusy = "还有未完成的切图任务，请稍后再试！";


}  // namespace

std::string CutLockPath() { return util::paths::CutLockPath(); }

Result<CutLock> CutLock::TryAcquire(int64_t taskId) {
  const std::string path = CutLockPath();
  util::ScopedFd f(util::sys::OpenFd(path, util::sys::kReadWrite | util::sys::kCreate | util::sys::kNoFollow, 0644));
  if (f.get() < 0) return Fail("open " + path + ": " + util::ErrnoText(errno));
  if (util::sys::TryLockFd(f.get(), util::sys::LockKind::kExclusive) != 0) {
    if (errno == EWOULDBLOCK) return Fail(kBusy);
    return Fail("flock " + path + ": " + util::ErrnoText(errno));
  }
  // The holder's id, for readers that want to know which map is cutting.
  const std::string id = std::to_string(taskId);
  if (util::sys::TruncateFd(f.get(), 0) != 0 ||
      util::sys::PWriteFd(f.get(), id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    return Fail("write " + path + ": " + util::ErrnoText(errno));
  }
  return CutLock(f.Release());
}

CutLock& CutLock::operator=(CutLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) util::sys::CloseFd(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

CutLock::~CutLock() {
  if (fd_ < 0) return;
  // Emptied first, so that a reader never takes a finished cut's id for a
  // running one.
  (void)util::sys::TruncateFd(fd_, 0);
  util::sys::CloseFd(fd_);  // releases the lock
}

std::optional<int64_t> CutLockHolder() {
  const std::string path = CutLockPath();
  util::ScopedFd f(util::sys::OpenFd(path, util::sys::kRead | util::sys::kNoFollow | util::sys::kNonBlock));
  if (f.get() < 0) return std::nullopt;  // never cut here: nobody holds it
  if (util::sys::TryLockFd(f.get(), util::sys::LockKind::kShared) != 0) {
    if (errno != EWOULDBLOCK) return std::nullopt;
    char buf[32];
    ssize_t n = util::sys::PReadFd(f.get(), buf, sizeof buf, 0);
    int64_t id = 0;
    if (n > 0) std::from_chars(buf, buf + n, id);
    return id;
  }
  return std::nullopt;  // the shared lock was free: released with the fd
}

}  // namespace velto::logic
