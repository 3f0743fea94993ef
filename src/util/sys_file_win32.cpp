/*
 * Gives Windows the same errno-style file calls. A path is widened to UTF-16 and opened with
 * CreateFileW, sharing read, write and delete; the handle is then wrapped as a non-inheritable
 * binary C runtime descriptor, and later calls get the handle back through HandleOf. Fail turns
 * the last Win32 error into errno and returns -1. Attributes become FileInfo with made-up
 * permission bits, renames retry briefly on sharing errors, and locks sit far past any content.
 */
#include "util/sys_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cwchar>

#include "util/win32_text.h"

namespace velto::util::sys {
namespace {

using win32::ErrnoFromLastError;
using win32::Widen;

// The descriptor keeps owning the handle; callers must not close what this returns.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// 100-ns ticks since 1601 to nanoseconds since 1970.
int64_t UnixNs(const FILETIME& t) {
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // Example: ticks of 116444736000000001 give 100 ns; a time before 1970 gives a negative value.
  return (static_cast<int64_t>(ticks) - 116444736000000000LL) * 100;
}

FileInfo FromHandleInfo(const BY_HANDLE_FILE_INFORMATION& about);

FileInfo FromAttributes(DWORD attributes, uint64_t size, const FILETIME& written) {
  FileInfo info;
  info.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.size = info.directory ? 0 : size;
  info.mtimeNs = UnixNs(written);
  // Only the read-only attribute decides the bits, 0444 or 0644, and folders add execute bits,
  // giving 0555 or 0755.
  info.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  if (info.directory) info.mode |= 0111;
  return info;
}

FileInfo FromHandleInfo(const BY_HANDLE_FILE_INFORMATION& about) {
  FileInfo info = FromAttributes(
      about.dwFileAttributes,
      (static_cast<uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow,
      about.ftLastWriteTime);
  info.device = about.dwVolumeSerialNumber;
  // The volume serial and the 64-bit file index together identify the file, as st_dev and st_ino
  // do.
  info.fileId = (static_cast<uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
  return info;
}

int Fail() {
  errno = ErrnoFromLastError();
  return -1;
}

// A failed read: EISDIR for a folder, as read(2) says, else the error.
ssize_t ReadFailed(HANDLE h) {
  // The error is saved because GetFileInformationByHandle may overwrite it, and it is put back so
  // that errno describes the failed read.
  const DWORD error = ::GetLastError();
  BY_HANDLE_FILE_INFORMATION about{};
  if (::GetFileInformationByHandle(h, &about) &&
      (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return -1;
  }
  ::SetLastError(error);
  return Fail();
}

}  // namespace

int OpenFd(const std::string& path, unsigned flags, unsigned mode) {
  DWORD access = 0;
  if (flags & kRead) access |= GENERIC_READ;
  // With kAppend, writing is requested as FILE_APPEND_DATA, so the system itself puts every write
  // at the end.
  if (flags & kWrite) access |= (flags & kAppend) ? FILE_APPEND_DATA : GENERIC_WRITE;
  if (access == 0) access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  // Exclusive wins over truncate: create with exclusive is CREATE_NEW, create with truncate is
  // CREATE_ALWAYS, create alone is OPEN_ALWAYS, truncate alone is TRUNCATE_EXISTING, and neither
  // is OPEN_EXISTING.
  if ((flags & kCreate) && (flags & kExclusive))
    disposition = CREATE_NEW;
  else if ((flags & kCreate) && (flags & kTruncate))
    disposition = CREATE_ALWAYS;
  else if (flags & kCreate)
    disposition = OPEN_ALWAYS;
  else if (flags & kTruncate)
    disposition = TRUNCATE_EXISTING;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
  if (flags & kNoFollow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  // mode matters only when creating, and only through its write bits: 0444 makes a read-only file
  // and 0666 a normal one; no umask is applied.
  if ((flags & kCreate) && (mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // Others may read, write, rename and remove the file while it is open,
  // as on Linux. The handle is not inherited (security attributes null).
  HANDLE h = ::CreateFileW(Widen(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  // A folder opens for reading (backup semantics), as on Linux; reading
  // it fails with EISDIR (ReadFd).
  BY_HANDLE_FILE_INFORMATION about{};
  ::GetFileInformationByHandle(h, &about);
  // FILE_FLAG_OPEN_REPARSE_POINT opened the link itself, so a reparse point here means the last
  // part was a link: ELOOP, as O_NOFOLLOW gives.
  if ((flags & kNoFollow) && (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(h);
    errno = ELOOP;
    return -1;
  }
  int crt = _O_BINARY | _O_NOINHERIT;
  if ((flags & kReadWrite) == kReadWrite)
    crt |= _O_RDWR;
  else if (flags & kWrite)
    crt |= _O_WRONLY;
  else
    crt |= _O_RDONLY;
  if (flags & kAppend) crt |= _O_APPEND;
  // On success the descriptor owns the handle; on failure the handle is still ours and is closed
  // here.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crt);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

ssize_t ReadFd(int fd, void* buffer, size_t size) {
  DWORD got = 0;
  // A request is capped at 1 GiB (0x40000000 bytes), so a larger read returns a short count, as
  // read(2) may.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(HandleOf(fd), buffer, want, &got, nullptr)) {
    // A pipe whose writers are all gone reads as end of file, count 0.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return ReadFailed(HandleOf(fd));
  }
  return static_cast<ssize_t>(got);
}

ssize_t WriteFd(int fd, const void* data, size_t size) {
  // _write goes through the C runtime, so the _O_APPEND given at open applies; the same 1 GiB cap
  // holds.
  return ::_write(fd, data, size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size));
}

ssize_t PReadFd(int fd, void* buffer, size_t size, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  // The offset is split into halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(HandleOf(fd), buffer, want, &got, &at)) {
    // A read at or past the end fails with ERROR_HANDLE_EOF here, and is reported as count 0.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return ReadFailed(HandleOf(fd));
  }
  return static_cast<ssize_t>(got);
}

ssize_t PWriteFd(int fd, const void* data, size_t size, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::WriteFile(HandleOf(fd), data, want, &done, &at)) return Fail();
  return static_cast<ssize_t>(done);
}

int SyncFd(int fd) {
  if (!::FlushFileBuffers(HandleOf(fd))) return Fail();
  return 0;
}

int TruncateFd(int fd, uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  // Sets the end of file directly, which both shrinks and extends the file.
  if (!::SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end))
    return Fail();
  return 0;
}

int CloseFd(int fd) { return ::_close(fd); }

int StatPath(const std::string& path, FileInfo& info) {
  // Through a handle, so that a link is followed to what it names.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  BY_HANDLE_FILE_INFORMATION about{};
  const bool ok = ::GetFileInformationByHandle(h, &about);
  if (!ok) {
    // errno is taken before CloseHandle, so the close cannot change the error that is reported.
    const int r = Fail();
    ::CloseHandle(h);
    return r;
  }
  ::CloseHandle(h);
  info = FromHandleInfo(about);
  return 0;
}

int LstatPath(const std::string& path, FileInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA about{};
  // GetFileAttributesExW does not follow a reparse point, so a link is described itself; device
  // and fileId stay 0 here.
  if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &about)) return Fail();
  info = FromAttributes(about.dwFileAttributes,
                        (static_cast<uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow,
                        about.ftLastWriteTime);
  info.symlink = (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (info.symlink) info.regular = info.directory = false;
  return 0;
}

int StatFd(int fd, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(HandleOf(fd), &about)) {
    // Pipes and consoles have no file information.
    if (::GetFileType(HandleOf(fd)) != FILE_TYPE_UNKNOWN) {
      info = FileInfo{};
      return 0;
    }
    return Fail();
  }
  info = FromHandleInfo(about);
  return 0;
}

int RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Widen(path).c_str())) return Fail();
  return 0;
}

int RenameOver(const std::string& from, const std::string& to) {
  const std::wstring source = Widen(from);
  const std::wstring target = Widen(to);
  // A reader that has the target open for a moment (the page polling a
  // progress record) makes the replacement fail with a sharing error on
  // Windows, where Linux would go ahead: it is tried again for a while
  // (about a second in all) before it counts as failed.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    const DWORD error = ::GetLastError();
    // Only access-denied and sharing errors are retried, at most 200 times: ten 1 ms sleeps, then
    // 190 of 5 ms, 960 ms in all.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 200)
      return Fail();
    ::Sleep(attempt < 10 ? 1 : 5);
  }
}

int RenameFolder(const std::string& from, const std::string& to) {
  const std::wstring source = Widen(from);
  const std::wstring target = Widen(to);
  // A folder cannot be replaced, only renamed; a tile the preview server is
  // sending makes the rename fail with a sharing error for that moment.
  for (int attempt = 0;; ++attempt) {
    // With flags 0, an existing target makes the move fail rather than be replaced.
    if (::MoveFileExW(source.c_str(), target.c_str(), 0)) return 0;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 200)
      return Fail();
    ::Sleep(attempt < 10 ? 1 : 5);
  }
}

// The mode is ignored; the folder gets default security.
int MakeDir(const std::string& path, unsigned) {
  if (!::CreateDirectoryW(Widen(path).c_str(), nullptr)) return Fail();
  return 0;
}

// There are no permission bits to set, so this succeeds without doing anything.
int ChangeMode(const std::string&, unsigned) { return 0; }

bool FolderWritable(const std::string& dir) {
  if (dir.empty()) return false;
  // Access rights on Windows are lists, not bits: the one sure answer is
  // to create a file there.
  const std::wstring probe =
      Widen(dir) + L"\\.velto-write-check-" + std::to_wstring(::GetCurrentProcessId());
  // CREATE_NEW never opens an existing file, the process id keeps probes from different processes
  // apart, and delete-on-close removes the probe when the handle closes.
  HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

int TryLockFd(int fd, LockKind kind) {
  // Windows locks are mandatory for the bytes they cover: the range lies
  // far beyond any content, so reading the file stays possible.
  OVERLAPPED at{};
  // The one locked byte lies at offset 0x40000000 shifted left by 32, that is 2^62, beyond the end
  // of any real file.
  at.OffsetHigh = 0x40000000;
  DWORD how = LOCKFILE_FAIL_IMMEDIATELY;
  if (kind == LockKind::kExclusive) how |= LOCKFILE_EXCLUSIVE_LOCK;
  if (!::LockFileEx(HandleOf(fd), how, 0, 1, 0, &at)) {
    // Both a conflicting lock and a pending request give EWOULDBLOCK, as flock with LOCK_NB would.
    if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) {
      errno = EWOULDBLOCK;
      return -1;
    }
    return Fail();
  }
  return 0;
}

std::string OpenedFilePath(int fd) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(HandleOf(fd), path.data(),
                                                static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    // A return below the buffer size is the path's length; otherwise it is the size needed and the
    // call is repeated. A 300-character path first returns 301, then 300.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);
  }
  // "\\?\C:\..." for a drive, "\\?\UNC\server\..." for a share.
  if (path.starts_with(L"\\\\?\\UNC\\")) path = L"\\\\" + path.substr(8);
  else if (path.starts_with(L"\\\\?\\")) path = path.substr(4);
  // Examples: "\\?\C:\data" becomes "C:\data", and "\\?\UNC\host\share" becomes "\\host\share".
  return win32::Narrow(path);
}

std::vector<std::string> FileSystemRoots() {
  std::vector<std::string> roots;
  wchar_t drives[512] = {};
  // The drives come as null-ended strings with one more null after the last; a return of 0, or one
  // too large for the 511-character buffer, gives no drives.
  const DWORD n = ::GetLogicalDriveStringsW(511, drives);
  for (const wchar_t* d = drives; n > 0 && n < 512 && *d != L'\0'; d += wcslen(d) + 1)
    roots.push_back(win32::Narrow(d));
  if (roots.empty()) roots.push_back("C:\\");
  return roots;
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  const std::string how(mode);
  // A mode containing 'w' creates or truncates for writing; any other mode opens an existing file
  // for reading. Either way the open goes through OpenFd, so the stream is non-inheritable and
  // shared.
  unsigned flags = how.find('w') != std::string::npos ? (kWrite | kCreate | kTruncate) : kRead;
  const int fd = OpenFd(path, flags);
  if (fd < 0) return nullptr;
  std::FILE* f = ::_fdopen(fd, mode);
  // When _fdopen fails the descriptor is still ours, so it is closed here.
  if (f == nullptr) ::_close(fd);
  return f;
}

std::FILE* StreamOnFd(int fd, const char* mode) { return ::_fdopen(fd, mode); }

int StreamFd(std::FILE* stream) { return ::_fileno(stream); }

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

bool ProcessRuns(int pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied means a process with this id exists but cannot be queried, so it counts as
  // running.
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return running;
}

bool StdoutIsTerminal() { return ::_isatty(1) != 0; }
bool StderrIsTerminal() { return ::_isatty(2) != 0; }

}  // namespace velto::util::sys
