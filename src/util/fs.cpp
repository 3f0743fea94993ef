#include "util/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace velto::util {

std::string ErrnoText(int err) { return std::strerror(err); }

bool PathExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  return !(errno == ENOENT || errno == ENOTDIR);
}

Status MakeDirs(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target = fs::path(path).lexically_normal();
  fs::path current;
  for (const auto& part : target) {
    current /= part;
    if (part.empty() || part == current.root_path() || part == "." || part == "..") continue;
    if (::mkdir(current.c_str(), 0755) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Fail("mkdir " + current.string() + ": not a directory");
    }
    return Fail("mkdir " + current.string() + ": " + ErrnoText(err));
  }
  return Ok();
}

void ScopedFd::Reset() { (void)Close(); }

int ScopedFd::Close() {
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  fd_ = -1;
  return r;
}

namespace {

// Temporary files of WriteFileAtomic are "<name>.tmp-<pid>-<n>": the pid
// tells a later start whether the writer is gone.
std::string TempPrefix(const std::string& fileName) { return fileName + ".tmp-"; }

// The writer's pid from the rest of a temporary file's name after the
// prefix, or 0 when the rest is not "<pid>-<n>" (then it is no file of ours).
pid_t TempWriter(std::string_view rest) {
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
  for (size_t i = 0; i < rest.size(); ++i)
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return 0;
  pid_t pid = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (ec != std::errc() || p != rest.data() + dash) return 0;
  return pid;
}

// Another process that still runs. Our own pid counts as gone: the clean-up
// runs at start, before this process saves anything, so a file with our pid
// was left by an earlier process that had the same number.
bool OtherProcessRuns(pid_t pid) {
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

Status WriteThroughTemporary(const std::string& path, std::string_view data, bool durable) {
  static std::atomic<unsigned long> counter{0};
  std::string tmp = TempPrefix(path) + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
  {
    ScopedFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return Fail("open " + path + ": " + ErrnoText(errno));
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(out.get(), data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::unlink(tmp.c_str());
        return Fail("write " + path + ": " + ErrnoText(err));
      }
      done += static_cast<size_t>(n);
    }
    if (durable && ::fsync(out.get()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return Fail("write " + path + ": " + ErrnoText(err));
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail("rename " + path + ": " + ErrnoText(err));
  }
  return Ok();
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  return WriteThroughTemporary(path, data, /*durable=*/true);
}

Status ReplaceFile(const std::string& path, std::string_view data) {
  return WriteThroughTemporary(path, data, /*durable=*/false);
}

Status WriteWholeFile(const std::string& path, std::string_view data) {
  ScopedFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  auto failed = [&](const char* what, int err) {
    out.Reset();
    ::unlink(path.c_str());
    return Fail(std::string(what) + " " + path + ": " + ErrnoText(err));
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(out.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (out.Close() != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return Fail("close " + path + ": " + ErrnoText(err));
  }
  return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  // Plain read(2): a folder fails here with EISDIR instead of reading as an
  // empty file.
  ScopedFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

namespace {

Status ExpectRegular(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Fail("open " + path + ": " + ErrnoText(EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail("open " + path + ": not a regular file");
  return Ok();
}

}  // namespace

Result<ScopedFd> OpenRegularFile(const std::string& path) {
  // Looked at first so that a device is not even opened (opening one can
  // act, as a terminal or a tape does); when stat fails, open says why.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    if (Status s = ExpectRegular(path, st); !s) return Fail(s.error());
  // O_NONBLOCK: a named pipe swapped in meanwhile would otherwise hold the
  // open until a writer comes; it changes nothing for a plain file. The
  // descriptor's own type is what counts.
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  if (::fstat(fd.get(), &st) != 0) return Fail("open " + path + ": " + ErrnoText(errno));
  if (Status s = ExpectRegular(path, st); !s) return Fail(s.error());
  return fd;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
  auto in = OpenRegularFile(path);
  if (!in) return Fail(in.error());
  auto tooLarge = [&] {
    return Fail("open " + path + ": file larger than " + std::to_string(maxBytes) + " bytes");
  };
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return Fail("open " + path + ": " + ErrnoText(errno));
  if (static_cast<uintmax_t>(st.st_size) > maxBytes) return tooLarge();
  // The size is checked again while reading: the file may grow meanwhile.
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > maxBytes) return tooLarge();
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Status RemoveStaleAtomicTemps(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string prefix = TempPrefix(target.filename().string());
  std::error_code ec;
  fs::directory_iterator it(target.parent_path(), ec);
  if (ec) return Fail("open " + target.parent_path().string() + ": " + ec.message());
  Status result = Ok();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("readdir " + target.parent_path().string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // Only plain files: a folder or a link of that name is nothing a save left.
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    pid_t writer = TempWriter(std::string_view(name).substr(prefix.size()));
    if (writer == 0 || OtherProcessRuns(writer)) continue;
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT && result)
      result = Fail("remove " + it->path().string() + ": " + ErrnoText(errno));
  }
  if (ec) return Fail("readdir " + target.parent_path().string() + ": " + ec.message());
  return result;
}

}  // namespace velto::util
