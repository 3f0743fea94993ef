/*
 * Implements the size-limited log file. Write appends whole entries under mu_, opens the file on
 * first use through OpenExistingOrNew, and moves it aside through Rotate and OpenNew when an entry
 * would pass maxBytes_. Each open and each rotation calls RequestMaintenance, which wakes one
 * thread started on first request. MaintenanceLoop runs MaintainOnce outside maintMu_: it deletes
 * backups beyond maxBackups_ and gzips the rest with CompressFile. stopped_ is shared with
 * CompressFile, so a stop abandons a compression midway.
 */
#include "log/rotating_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

#include "util/fs.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"
#include "util/calendar.h"

namespace velto::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGz = ".gz";

// Closes a descriptor on every way out.

std::unexpected<Error> SysFail(const std::string& what, int err) {
  return Fail(what + ": " + util::ErrnoText(err));
}

// One write may take only part of the buffer, so this loops. EINTR retries; any other error stops,
// leaving the bytes written so far in the file.
Status WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = util::sys::WriteFd(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(util::ErrnoText(errno));
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return Ok();
}

bool Exists(const std::string& path) {
  util::sys::FileInfo st;
  return util::sys::LstatPath(path, st) == 0;
}

// "2026-04-10T07-46-06.346" in UTC, milliseconds truncated.
std::string UtcStamp(util::TimePoint t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  int64_t secs = ms / 1000;
  int64_t rem = ms % 1000;
  // Integer division truncates toward zero, so a time before the epoch must borrow: -1 ms gives
  // secs 0 and rem -1, which become secs -1 and rem 999, that is 23:59:59.999 on the previous day.
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  const std::tm tm = util::UtcCalendar(tt);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(rem));
  return buf;
}

bool ValidStamp(std::string_view s) {
  // yyyy-mm-ddThh-mm-ss.mmm
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  // The shape is checked first, digit by digit against kShape, and then the calendar.
  // "2026-02-30T..." passes the shape, but year_month_day rejects it; an hour of 24 or a minute of
  // 60 also fails.
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  auto num = [&](size_t pos, size_t n) {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  using namespace std::chrono;
  year_month_day ymd{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))),
                     day(static_cast<unsigned>(num(8, 2)))};
  return ymd.ok() && num(11, 2) < 24 && num(14, 2) < 60 && num(17, 2) < 60;
}

// Gzips src into dst with src's mode and deletes src. A failure, or `stop`
// becoming true, deletes the partial dst and keeps src.
Status CompressFile(const std::string& src, const std::string& dst,
                    const std::atomic<bool>& stop) {
  util::ScopedFd in(util::sys::OpenFd(src, util::sys::kRead));
  if (in.get() < 0) return SysFail("open " + src, errno);
  util::sys::FileInfo st;
  if (util::sys::StatFd(in.get(), st) != 0) return SysFail("stat " + src, errno);
  util::ScopedFd out(util::sys::OpenFd(dst, util::sys::kCreate | util::sys::kTruncate | util::sys::kWrite, st.mode));
  if (out.get() < 0) return SysFail("open " + dst, errno);

  z_stream zs{};
  // 16 + 15 window bits: gzip wrapper around a full-size deflate window.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    util::sys::RemoveFile(dst);
    return Fail("deflateInit2 failed");
  }
  // Ends the deflate state on every return after a successful init, including the abandon paths.
  struct Deflater {
    z_stream* zs;
    ~Deflater() { deflateEnd(zs); }
  } guard{&zs};

  // Closes dst before deleting it, so no failure after the output is opened leaves a partial .gz
  // behind.
  auto abandon = [&](Error e) -> Status {
    out.Close();
    util::sys::RemoveFile(dst);
    return Fail(std::move(e));
  };

  std::vector<unsigned char> inBuf(64 * 1024), outBuf(64 * 1024);
  bool eof = false;
  while (!eof) {
    // Checked once per 64 KiB read, so a stop waits for at most one chunk to be compressed and
    // written.
    if (stop.load()) return abandon(Error("stopped"));
    ssize_t n = util::sys::ReadFd(in.get(), inBuf.data(), inBuf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(Error("read " + src + ": " + util::ErrnoText(errno)));
    }
    // A read of 0 bytes marks the end. That empty chunk is still fed with Z_FINISH, so deflate
    // emits its remaining output and the gzip trailer.
    eof = n == 0;
    zs.next_in = inBuf.data();
    zs.avail_in = static_cast<uInt>(n);
    int flush = eof ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output buffer means more output may be pending for the same input, so
    // deflate is called again until space is left over.
    do {
      zs.next_out = outBuf.data();
      zs.avail_out = static_cast<uInt>(outBuf.size());
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return abandon(Error("deflate failed"));
      size_t have = outBuf.size() - zs.avail_out;
      if (auto s = WriteAll(out.get(), reinterpret_cast<const char*>(outBuf.data()), have); !s)
        return abandon(Error("write " + dst + ": " + s.error().message()));
    } while (zs.avail_out == 0);
  }
  // Closing can report a late write error, so src is removed only after dst has closed cleanly.
  if (out.Close() != 0) {
    int err = errno;
    util::sys::RemoveFile(dst);
    return SysFail("close " + dst, err);
  }
  // If src cannot be removed, the complete .gz stays beside it, and a later pass compresses src
  // again over that .gz.
  if (util::sys::RemoveFile(src) != 0) return SysFail("remove " + src, errno);
  return Ok();
}

}  // namespace

// For "logs/tasks/7.log" the result is "logs/tasks/7-<stamp>.log": the stamp goes between the stem
// and the extension.
std::string BackupPath(const std::string& path, util::TimePoint t) {
  fs::path p(path);
  std::string name = util::PathUtf8(p.stem()) + "-" + UtcStamp(t) + util::PathUtf8(p.extension());
  return util::PathUtf8(p.parent_path() / util::Utf8Path(name));
}

std::optional<std::string> BackupStamp(std::string_view fileName, std::string_view base,
                                       std::string_view ext) {
  // There must be a dash right after base. With base "7" and ext ".log",
  // "7-2026-04-10T07-46-06.346.log.gz" matches, but "70-..." is rejected at the dash check.
  if (fileName.size() <= base.size() || !fileName.starts_with(base) ||
      fileName[base.size()] != '-')
    return std::nullopt;
  std::string_view rest = fileName.substr(base.size() + 1);
  if (rest.ends_with(kGz)) rest.remove_suffix(kGz.size());
  if (!rest.ends_with(ext)) return std::nullopt;
  rest.remove_suffix(ext.size());
  if (!ValidStamp(rest)) return std::nullopt;
  return std::string(rest);
}

RotatingWriter::RotatingWriter(std::string path, int64_t maxBytes, int maxBackups)
    : path_(std::move(path)), maxBytes_(maxBytes), maxBackups_(maxBackups) {}

RotatingWriter::~RotatingWriter() {
  StopMaintenance();
  std::lock_guard lock(mu_);
  CloseFile();
}

Status RotatingWriter::Write(std::string_view entry) {
  std::lock_guard lock(mu_);
  const auto len = static_cast<int64_t>(entry.size());
  // An entry larger than the whole limit could not fit even an empty file, so it is refused before
  // anything is opened or rotated.
  if (len > maxBytes_)
    return Fail("write length " + std::to_string(len) + " exceeds maximum file size " +
                std::to_string(maxBytes_));
  if (fd_ < 0) {
    if (auto s = OpenExistingOrNew(entry.size()); !s) return s;
  }
  // Rotating before the write keeps entries whole. With maxBytes_ 100, size_ 90 and a 15-byte
  // entry, 105 > 100: the file is renamed, and the entry starts the new one, leaving size_ at 15.
  if (size_ + len > maxBytes_) {
    if (auto s = Rotate(); !s) return s;
  }
  if (auto s = WriteAll(fd_, entry.data(), entry.size()); !s)
    return Fail("write " + path_ + ": " + s.error().message());
  size_ += len;
  return Ok();
}

Status RotatingWriter::OpenExistingOrNew(size_t writeLen) {
  // Runs on the first write and again after a failed rotation has left fd_ at -1. Each such open
  // also asks for a maintenance pass, so backups already in the folder are trimmed and compressed.
  RequestMaintenance();
  util::sys::FileInfo st;
  if (util::sys::StatPath(path_, st) != 0) {
    if (errno == ENOENT) return OpenNew();
    return SysFail("error getting log file info: stat " + path_, errno);
  }
  if (static_cast<int64_t>(st.size + writeLen) >= maxBytes_) return Rotate();
  int fd = util::sys::OpenFd(path_, util::sys::kAppend | util::sys::kWrite, 0644);
  // If the existing file cannot be opened for appending, OpenNew renames it aside as a backup and
  // starts a fresh file.
  if (fd < 0) return OpenNew();
  fd_ = fd;
  size_ = st.size;
  return Ok();
}

Status RotatingWriter::OpenNew() {
  const std::string dir = util::PathUtf8(util::Utf8Path(path_).parent_path());
  if (!dir.empty()) {
    if (auto s = util::MakeDirs(dir); !s)
      return FailWrap("can't make directories for new logfile: ", s.error());
  }
  // A brand-new file gets 0600; a rotated one keeps the mode of the file it replaces.
  mode_t mode = 0600;
  util::sys::FileInfo st;
  if (util::sys::StatPath(path_, st) == 0) {
    mode = st.mode;
    // Two rotations within one millisecond would share a name: a backup
    // takes the next free millisecond after the previous one, so that none
    // is overwritten and name order stays rotation order.
    auto t = std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now());
    if (lastBackup_ && t <= *lastBackup_) t = *lastBackup_ + std::chrono::milliseconds(1);
    std::string backup = BackupPath(path_, t);
    // Probes up to 1000 further milliseconds for a name that neither a backup nor its .gz form
    // already uses.
    for (int i = 0; i < 1000 && (Exists(backup) || Exists(backup + std::string(kGz))); ++i) {
      t += std::chrono::milliseconds(1);
      backup = BackupPath(path_, t);
    }
    if (::rename(path_.c_str(), backup.c_str()) != 0)
      return SysFail("can't rename log file: rename " + path_, errno);
    // Set only after the rename succeeds, so a failed rotation does not push later stamps forward.
    lastBackup_ = t;
  }
  int fd = util::sys::OpenFd(path_, util::sys::kCreate | util::sys::kWrite | util::sys::kTruncate | util::sys::kAppend, mode);
  if (fd < 0) return SysFail("can't open new logfile: open " + path_, errno);
  fd_ = fd;
  size_ = 0;
  return Ok();
}

Status RotatingWriter::Rotate() {
  // If OpenNew fails, fd_ stays -1 and the next Write goes back through OpenExistingOrNew.
  CloseFile();
  if (auto s = OpenNew(); !s) return s;
  RequestMaintenance();
  return Ok();
}

void RotatingWriter::CloseFile() {
  if (fd_ >= 0) util::sys::CloseFd(fd_);
  fd_ = -1;
}

void RotatingWriter::RequestMaintenance() {
  std::lock_guard lock(maintMu_);
  // Once StopMaintenance has run, no thread is started again, and later requests are dropped.
  if (stopped_.load()) return;
  // pending_ merges requests: any number of them made before the thread wakes lead to one pass.
  pending_ = true;
  if (!maintThread_.joinable()) maintThread_ = std::thread(&RotatingWriter::MaintenanceLoop, this);
  maintCv_.notify_one();
}

void RotatingWriter::WaitForMaintenance() {
  std::unique_lock lock(maintMu_);
  // Also returns once stopped, so a waiter does not hang on a thread that will never run again.
  idleCv_.wait(lock, [&] { return stopped_.load() || (!pending_ && !running_); });
}

void RotatingWriter::StopMaintenance() {
  std::thread t;
  {
    std::lock_guard lock(maintMu_);
    stopped_.store(true);
    // The thread is moved out under the lock and joined after the lock is released, because
    // MaintenanceLoop needs maintMu_ to see stopped_ and exit.
    t = std::move(maintThread_);
  }
  maintCv_.notify_all();
  idleCv_.notify_all();
  if (t.joinable()) t.join();
}

void RotatingWriter::MaintenanceLoop() {
  std::unique_lock lock(maintMu_);
  while (true) {
    maintCv_.wait(lock, [&] { return pending_ || stopped_.load(); });
    if (stopped_.load()) break;
    // pending_ is cleared before the pass, so a request that arrives during it leads to one more
    // pass afterwards.
    pending_ = false;
    running_ = true;
    // The pass runs without maintMu_, so writers calling RequestMaintenance are not held up by
    // directory scans or compression.
    lock.unlock();
    MaintainOnce();
    lock.lock();
    running_ = false;
    idleCv_.notify_all();
  }
  running_ = false;
  idleCv_.notify_all();
}

void RotatingWriter::MaintainOnce() {
  fs::path p(path_);
  const std::string base = util::PathUtf8(p.stem());
  const std::string ext = util::PathUtf8(p.extension());
  const fs::path dir = p.parent_path().empty() ? util::Utf8Path(".") : p.parent_path();

  struct Backup {
    std::string name;
    std::string stamp;
  };
  std::vector<Backup> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (it->is_directory(tec)) continue;
    std::string name = util::PathUtf8(it->path().filename());
    if (auto stamp = BackupStamp(name, base, ext)) files.push_back({name, *stamp});
  }
  // If the listing fails partway, this pass removes and compresses nothing.
  if (ec) return;
  // The stamps are fixed-width digits, so text order is time order.
  std::sort(files.begin(), files.end(),
            [](const Backup& a, const Backup& b) { return a.stamp > b.stamp; });

  std::vector<std::string> remove;
  // A maxBackups_ of 0 or less keeps every backup.
  if (maxBackups_ > 0 && static_cast<size_t>(maxBackups_) < files.size()) {
    std::set<std::string> preserved;  // a backup and its .gz form count once
    std::vector<Backup> remaining;
    // Files are sorted newest first, so the first maxBackups_ distinct names survive. With 3 and
    // backups a, b.gz, b, c, d (newest first), a, b.gz, b and c stay and d is removed.
    for (const auto& f : files) {
      std::string_view key = f.name;
      if (key.ends_with(kGz)) key.remove_suffix(kGz.size());
      preserved.insert(std::string(key));
      if (preserved.size() > static_cast<size_t>(maxBackups_))
        remove.push_back(f.name);
      else
        remaining.push_back(f);
    }
    files = std::move(remaining);
  }
  for (const auto& name : remove) util::sys::RemoveFile(util::PathUtf8(dir / util::Utf8Path(name)));
  for (const auto& f : files) {
    if (stopped_.load()) return;
    // Backups already compressed are skipped. A failed compression keeps the plain backup, and the
    // next pass tries it again.
    if (std::string_view(f.name).ends_with(kGz)) continue;
    std::string src = util::PathUtf8(dir / util::Utf8Path(f.name));
    (void)CompressFile(src, src + std::string(kGz), stopped_);
  }
}

}  // namespace velto::log
