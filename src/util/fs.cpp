#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

namespace {

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  static std::atomic<unsigned long> counter{0};
  std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
  {
    Fd out;
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(out.fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::unlink(tmp.c_str());
        return Fail("write " + path + ": " + ErrnoText(err));
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(out.fd) != 0) {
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

Result<std::string> ReadFile(const std::string& path) {
  // Plain read(2): a folder fails here with EISDIR instead of reading as an
  // empty file.
  Fd in;
  in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace velto::util
