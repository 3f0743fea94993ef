/*
 * Maps the portable file calls straight onto POSIX ones, which already take UTF-8 paths, use int
 * descriptors and report through errno. What this adds is close-on-exec on every open, conversion
 * of stat results into FileInfo, and a retry of a flock interrupted by a signal.
 */
#include "util/sys_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velto::util::sys {
namespace {

FileInfo FromStat(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.symlink = S_ISLNK(st.st_mode);
  // A negative st_size is clamped to 0; for the time, tv_sec 2 and tv_nsec 5 give 2000000005.
  info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  info.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Keeps the permission bits plus setuid, setgid and sticky; the file type bits are dropped.
  info.mode = st.st_mode & 07777;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.fileId = static_cast<uint64_t>(st.st_ino);
  return info;
}

}  // namespace

int OpenFd(const std::string& path, unsigned flags, unsigned mode) {
  int how = O_CLOEXEC;
  // Read alone, or neither read nor write, opens read-only.
  if ((flags & kReadWrite) == kReadWrite)
    how |= O_RDWR;
  else if (flags & kWrite)
    how |= O_WRONLY;
  else
    how |= O_RDONLY;
  if (flags & kCreate) how |= O_CREAT;
  if (flags & kTruncate) how |= O_TRUNC;
  if (flags & kExclusive) how |= O_EXCL;
  if (flags & kAppend) how |= O_APPEND;
  if (flags & kNoFollow) how |= O_NOFOLLOW;
  // O_NOCTTY keeps a terminal opened this way from becoming the controlling terminal.
  if (flags & kNonBlock) how |= O_NONBLOCK | O_NOCTTY;
  // mode applies only with O_CREAT, and the umask is taken off it.
  return ::open(path.c_str(), how, static_cast<mode_t>(mode));
}

ssize_t ReadFd(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t WriteFd(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
ssize_t PReadFd(int fd, void* buffer, size_t size, uint64_t offset) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}
ssize_t PWriteFd(int fd, const void* data, size_t size, uint64_t offset) {
  return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}
int SyncFd(int fd) { return ::fsync(fd); }
int TruncateFd(int fd, uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
int CloseFd(int fd) { return ::close(fd); }

int StatPath(const std::string& path, FileInfo& info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  info = FromStat(st);
  return 0;
}

int LstatPath(const std::string& path, FileInfo& info) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  info = FromStat(st);
  return 0;
}

int StatFd(int fd, FileInfo& info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  info = FromStat(st);
  return 0;
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()); }
int RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int RenameFolder(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int MakeDir(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode));
}
int ChangeMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode));
}
bool FolderWritable(const std::string& dir) {
  // An empty path is never writable; access checks the rights of the real user rather than trying
  // a create.
  return !dir.empty() && ::access(dir.c_str(), W_OK) == 0;
}

int TryLockFd(int fd, LockKind kind) {
  const int op = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // A lock interrupted by a signal is tried again; EWOULDBLOCK and every other error return -1
  // with errno as flock set it.
  for (;;) {
    if (::flock(fd, op) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

std::string OpenedFilePath(int fd) {
  std::error_code ec;
  // Reads the /proc/self/fd link; a missing /proc or a closed descriptor gives an empty string.
  const auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return {};
  return real.string();
}

std::vector<std::string> FileSystemRoots() { return {"/"}; }

std::FILE* OpenStream(const std::string& path, const char* mode) {
  // "e": close-on-exec (glibc).
  std::string how = std::string(mode) + "e";
  return std::fopen(path.c_str(), how.c_str());
}
std::FILE* StreamOnFd(int fd, const char* mode) { return ::fdopen(fd, mode); }
int StreamFd(std::FILE* stream) { return ::fileno(stream); }

int ProcessId() { return static_cast<int>(::getpid()); }
bool ProcessRuns(int pid) {
  // Zero and negative ids are rejected because kill treats them as process groups; signal 0 only
  // checks, and EPERM means the process exists under another user.
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace velto::util::sys
