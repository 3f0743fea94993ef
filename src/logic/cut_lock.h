// The working root's cut lock: at most one cut runs on a working root at a
// time, whatever the process. Two processes cutting at once would share the
// cache folder and spoil each other's pre-tiles, so a cut holds an exclusive
// flock(2) on <working root>/cut.lock for its whole run and writes its task
// id into the file; the kernel drops the lock when the holder exits, however
// it exits, so a cut that was killed leaves no stale lock.
//
// The lock file lives beside the cache folder, not inside it: a finished cut
// removes the cache folder, and a lock file removed while held would let the
// next process lock a fresh file of the same name.
//
// Threads: any. Within one process the cut job's running flag keeps a
// second cut out before it ever asks for the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"

namespace velto::logic {

// The lock file of the current working root.
std::string CutLockPath();

// A held cut lock; released when destroyed.
class CutLock {
 public:
  // Takes the lock for `taskId` without waiting. Fails with
  // "还有未完成的切图任务，请稍后再试！" when another holder has it, and with
  // the system's text when the lock file cannot be opened.
  static Result<CutLock> TryAcquire(int64_t taskId);

  CutLock(CutLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  CutLock& operator=(CutLock&& other) noexcept;
  CutLock(const CutLock&) = delete;
  CutLock& operator=(const CutLock&) = delete;
  ~CutLock();

 private:
  explicit CutLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The task whose cut holds the lock, in this process or another; nullopt
// when nobody holds it. A holder whose id cannot be read yet (it has just
// taken the lock) reads as 0.
std::optional<int64_t> CutLockHolder();

}  // namespace velto::logic
