#include "util/fs.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::util {

std::string ErrnoText(int err) { return std::strerror(err); }

bool PathExists(const std::string& path) {
  sys::FileInfo st;
  if (sys::StatPath(path, st) == 0) return true;
  return !(errno == ENOENT || errno == ENOTDIR);
}

Status MakeDirs(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target = Utf8Path(path).lexically_normal();
  fs::path current;
  for (const auto& part : target) {
    current /= part;
    if (part.empty() || part == current.root_path() || part == current.root_name() ||
        part == "." || part == "..")
      continue;
    const std::string text = PathUtf8(current);
    if (sys::MakeDir(text, 0755) == 0) continue;
    int err = errno;
    if (err == EEXIST || err == EACCES) {
      sys::FileInfo st;
      if (sys::StatPath(text, st) == 0 && st.directory) continue;
      if (err == EEXIST) return Fail("mkdir " + text + ": not a directory");
    }
    return Fail("mkdir " + text + ": " + ErrnoText(err));
  }
  return Ok();
}

void ScopedFd::Reset() { (void)Close(); }

int ScopedFd::Close() {
  if (fd_ < 0) return 0;
  const int r = sys::CloseFd(fd_);
  fd_ = -1;
  return r;
}

namespace {

// Temporary files of WriteFileAtomic are "<name>.tmp-<pid>-<n>": the pid
// tells a later start whether the writer is gone.
std::string TempPrefix(const std::string& fileName) { return fileName + ".tmp-"; }

// The writer's pid from the rest of a temporary file's name after the
// prefix, or 0 when the rest is not "<pid>-<n>" (then it is no file of ours).
int TempWriter(std::string_view rest) {
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
  for (size_t i = 0; i < rest.size(); ++i)
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return 0;
  int pid = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (ec != std::errc() || p != rest.data() + dash) return 0;
  return pid;
}

// Another process that still runs. Our own pid counts as gone: the clean-up
// runs at start, before this process saves anything, so a file with our pid
// was left by an earlier process that had the same number.
bool OtherProcessRuns(int pid) {
  if (pid == sys::ProcessId()) return false;
  return sys::ProcessRuns(pid);
}

Status WriteThroughTemporary(const std::string& path, std::string_view data, bool durable) {
  static std::atomic<unsigned long> counter{0};
  std::string tmp = TempPrefix(path) + std::to_string(sys::ProcessId()) + "-" +
                    std::to_string(counter.fetch_add(1));
  {
    ScopedFd out(sys::OpenFd(tmp, sys::kWrite | sys::kCreate | sys::kTruncate));
    if (out.get() < 0) return Fail("open " + path + ": " + ErrnoText(errno));
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = sys::WriteFd(out.get(), data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        sys::RemoveFile(tmp);
        return Fail("write " + path + ": " + ErrnoText(err));
      }
      done += static_cast<size_t>(n);
    }
    if (durable && sys::SyncFd(out.get()) != 0) {
      int err = errno;
      sys::RemoveFile(tmp);
      return Fail("write " + path + ": " + ErrnoText(err));
    }
  }
  if (sys::RenameOver(tmp, path) != 0) {
    int err = errno;
    sys::RemoveFile(tmp);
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
  ScopedFd out(sys::OpenFd(path, sys::kWrite | sys::kCreate | sys::kTruncate));
  if (out.get() < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  auto failed = [&](const char* what, int err) {
    out.Reset();
    sys::RemoveFile(path);
    return Fail(std::string(what) + " " + path + ": " + ErrnoText(err));
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = sys::WriteFd(out.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (out.Close() != 0) {
    const int err = errno;
    sys::RemoveFile(path);
    return Fail("close " + path + ": " + ErrnoText(err));
  }
  return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  // Plain read(2): a folder fails here with EISDIR instead of reading as an
  // empty file.
  ScopedFd in(sys::OpenFd(path, sys::kRead));
  if (in.get() < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = sys::ReadFd(in.get(), buf, sizeof buf);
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

Status ExpectRegular(const std::string& path, const sys::FileInfo& st) {
  if (st.directory) return Fail("open " + path + ": " + ErrnoText(EISDIR));
  if (!st.regular) return Fail("open " + path + ": not a regular file");
  return Ok();
}

}  // namespace

Result<ScopedFd> OpenRegularFile(const std::string& path) {
  // Looked at first so that a device is not even opened (opening one can
  // act, as a terminal or a tape does); when stat fails, open says why.
  sys::FileInfo st;
  if (sys::StatPath(path, st) == 0)
    if (Status s = ExpectRegular(path, st); !s) return Fail(s.error());
  // O_NONBLOCK: a named pipe swapped in meanwhile would otherwise hold the
  // open until a writer comes; it changes nothing for a plain file. The
  // descriptor's own type is what counts.
  int opened;
  do {
    opened = sys::OpenFd(path, sys::kRead | sys::kNonBlock);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  ScopedFd fd(opened);
  if (sys::StatFd(fd.get(), st) != 0) return Fail("open " + path + ": " + ErrnoText(errno));
  if (Status s = ExpectRegular(path, st); !s) return Fail(s.error());
  return fd;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
  auto in = OpenRegularFile(path);
  if (!in) return Fail(in.error());
  auto tooLarge = [&] {
    return Fail("open " + path + ": file larger than " + std::to_string(maxBytes) + " bytes");
  };
  sys::FileInfo st;
  if (sys::StatFd(in->get(), st) != 0) return Fail("open " + path + ": " + ErrnoText(errno));
  if (st.size > maxBytes) return tooLarge();
  // The size is checked again while reading: the file may grow meanwhile.
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = sys::ReadFd(in->get(), buf, sizeof buf);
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
  const fs::path target = Utf8Path(path);
  const std::string prefix = TempPrefix(PathUtf8(target.filename()));
  std::error_code ec;
  fs::directory_iterator it(target.parent_path(), ec);
  if (ec) return Fail("open " + PathUtf8(target.parent_path()) + ": " + ec.message());
  Status result = Ok();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("readdir " + PathUtf8(target.parent_path()) + ": " + ec.message());
    const std::string name = PathUtf8(it->path().filename());
    if (!name.starts_with(prefix)) continue;
    // Only plain files: a folder or a link of that name is nothing a save left.
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    int writer = TempWriter(std::string_view(name).substr(prefix.size()));
    if (writer == 0 || OtherProcessRuns(writer)) continue;
    const std::string found = PathUtf8(it->path());
    if (sys::RemoveFile(found) != 0 && errno != ENOENT && result)
      result = Fail("remove " + found + ": " + ErrnoText(errno));
  }
  if (ec) return Fail("readdir " + PathUtf8(target.parent_path()) + ": " + ec.message());
  return result;
}

}  // namespace velto::util
