// The operating system's file calls, with paths in UTF-8 and errno-style
// failures on every system: the one place where files are opened, read and
// written at offsets, forced to the disk, locked, looked at and removed.
// Every module above uses these instead of the system's own calls, so the
// rest of the program is the same on Linux and Windows.
//
// The descriptors are the C runtime's int descriptors (util::ScopedFd holds
// them). On Windows a path is handed to the system as UTF-16, never through
// the ANSI code page, and an open file may be renamed or removed by others
// (as on Linux), so an archive being read can be replaced by a new cut.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velto::util::sys {

// How OpenFd opens a file; combine with |.
enum OpenFlag : unsigned {
  kRead = 1u << 0,
  kWrite = 1u << 1,
  kReadWrite = kRead | kWrite,
  kCreate = 1u << 2,     // create when absent (with `mode`, less the umask)
  kTruncate = 1u << 3,   // empty an existing file
  kExclusive = 1u << 4,  // with kCreate: fail (EEXIST) when the path exists
  kAppend = 1u << 5,     // every write goes to the end
  kNoFollow = 1u << 6,   // a symbolic link as the last part fails
  kNonBlock = 1u << 7,   // never wait in the open (a named pipe without a writer)
};

// -1 with errno set on failure. Descriptors are never inherited by
// programs this process starts.
int OpenFd(const std::string& path, unsigned flags, unsigned mode = 0666);
// As read(2)/write(2): the count done, or -1 with errno (EINTR included).
ssize_t ReadFd(int fd, void* buffer, size_t size);
ssize_t WriteFd(int fd, const void* data, size_t size);
// At an offset, without using the descriptor's position; safe from several
// threads on one descriptor.
ssize_t PReadFd(int fd, void* buffer, size_t size, uint64_t offset);
ssize_t PWriteFd(int fd, const void* data, size_t size, uint64_t offset);
// Forces the file's data to the disk. 0, or -1 with errno.
int SyncFd(int fd);
int TruncateFd(int fd, uint64_t size);
int CloseFd(int fd);

// What stat(2) tells of a path or descriptor.
struct FileInfo {
  bool regular = false;
  bool directory = false;
  bool symlink = false;  // only from LstatPath
  uint64_t size = 0;
  int64_t mtimeNs = 0;   // modification time, nanoseconds since 1970
  unsigned mode = 0;     // permission bits (0644 ...)
  // Together, the file's identity: another file renamed over the path has
  // another.
  uint64_t device = 0;
  uint64_t fileId = 0;
};
// 0, or -1 with errno (ENOENT/ENOTDIR when the path is absent).
int StatPath(const std::string& path, FileInfo& info);
// As StatPath, but a symbolic link is described itself.
int LstatPath(const std::string& path, FileInfo& info);
int StatFd(int fd, FileInfo& info);

// unlink(2): 0, or -1 with errno.
int RemoveFile(const std::string& path);
// Renames `from` over `to`, replacing a file there in one step. 0 or -1.
int RenameOver(const std::string& from, const std::string& to);
// Renames the folder `from` to `to`, which must not exist. 0 or -1. On
// Windows a folder one of whose files another process holds open for a
// moment is tried again for about a second.
int RenameFolder(const std::string& from, const std::string& to);
// One folder, its parent must exist: 0, or -1 with errno (EEXIST ...).
// `mode` passes through the umask where the system has one.
int MakeDir(const std::string& path, unsigned mode);
// Sets a path's permission bits (where the system has them; elsewhere 0).
int ChangeMode(const std::string& path, unsigned mode);
// True when this process may create files in the folder.
bool FolderWritable(const std::string& dir);

// An advisory lock on the whole file, released when the descriptor closes.
// It never blocks: -1 with errno EWOULDBLOCK while another holds a
// conflicting lock. Reading the file stays possible for everyone.
enum class LockKind { kShared, kExclusive };
int TryLockFd(int fd, LockKind kind);

// The path the system holds for an open descriptor, every link resolved
// (/proc/self/fd on Linux, the handle's final path on Windows); empty when
// the system does not tell.
std::string OpenedFilePath(int fd);

// The roots of the file system: "/" on Linux; each drive's root on Windows
// ("C:\\", "D:\\"), never empty.
std::vector<std::string> FileSystemRoots();

// A stdio stream on `path` ("rb" or "wb"), not inherited by programs this
// process starts; null with errno on failure.
std::FILE* OpenStream(const std::string& path, const char* mode);
// A stdio stream ("rb" or "wb") over a descriptor this process opened;
// the stream owns the descriptor from then on (fclose closes both). Null
// with errno on failure, the descriptor then still the caller's.
std::FILE* StreamOnFd(int fd, const char* mode);
// The descriptor under a stream.
int StreamFd(std::FILE* stream);

// This process's id, and whether another process with this id runs.
int ProcessId();
bool ProcessRuns(int pid);
// True when standard output is a terminal.
bool StdoutIsTerminal();
bool StderrIsTerminal();

}  // namespace velto::util::sys
