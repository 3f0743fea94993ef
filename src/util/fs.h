// Small file-system helpers shared by the packages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace velto::util {

// False only when asking for the path's attributes fails because the path
// is absent; any other outcome (an existing file included) counts as there.
bool PathExists(const std::string& path);

// Creates a folder with its missing parents (0755).
Status MakeDirs(const std::string& path);

// Writes `data` to `path` through a temporary file in the same folder that
// is renamed over the target: a reader sees the old file or the new one,
// never half of one. New files get 0666 less the umask. The new content is
// forced to the disk before the rename, so a power cut leaves one or the
// other too.
Status WriteFileAtomic(const std::string& path, std::string_view data);

// The same replacement without forcing the disk: readers and a killed
// process still see the old file or the new one whole, but a power cut may
// lose the latest version. For records rewritten many times a second whose
// loss costs nothing but a repeat (a running cut's progress and journal):
// a forced write there stalls the cut behind the disk's queue of tiles.
Status ReplaceFile(const std::string& path, std::string_view data);

// Creates or truncates `path` (0666 less the umask) and writes `data` to
// it, a failed close included; on failure the file is removed. Not atomic:
// for files whose folder a finished job vouches for (tiles).
Status WriteWholeFile(const std::string& path, std::string_view data);

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);

// Reads a whole file that must be a plain file of at most `maxBytes`. For
// files in folders the user can reach (a task folder): a named pipe, a
// device or a link to one is refused without waiting or reading, and so is
// a folder; an oversized file is refused before it is read. Errors read
// "open <path>: <reason>" (or "read <path>: …" when reading fails).
Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes);

// An open file descriptor, closed when the object goes.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Reset(); }

  int get() const { return fd_; }
  // Closes the descriptor now.
  void Reset();
  // Closes the descriptor now and answers what close(2) did (0, or -1 with
  // errno set): a failed close of a written file is a failed write.
  int Close();
  // Hands the descriptor over without closing it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens `path` for reading only when it is a plain file: the open never
// waits (a named pipe without a writer), and anything else is refused with
// "open <path>: <reason>".
Result<ScopedFd> OpenRegularFile(const std::string& path);

// Removes the temporary files WriteFileAtomic left beside `path` (in the
// same folder, named after it) whose writing process is gone, such as a
// save cut short by the end of the program. Temporary files of a process
// that still runs are kept: it may be renaming one right now. Failures to
// read the folder or remove a file are returned; the others are still tried.
Status RemoveStaleAtomicTemps(const std::string& path);

// "<what>: <path>: <strerror>" style text for an errno value.
std::string ErrnoText(int err);

}  // namespace velto::util
