// A log file that moves itself aside when it grows too large.
//
// The file is opened at the first write. Each Write is one entry: it is
// written whole with one write under the writer's lock, and an entry that
// would take the file past the size limit first rotates the file, so an
// entry is never split across files. Rotation renames the file to
// <base>-<UTC yyyy-mm-ddThh-mm-ss.mmm><ext> in the same folder and starts a
// new one. A maintenance thread owned by the writer then keeps only the
// newest `maxBackups` backups and gzips the survivors to <backup>.gz.
//
// Threads: Write may be called from any thread. The maintenance thread is
// started on the first request and stopped and joined by StopMaintenance or
// the destructor (an unfinished compression is undone, the backup stays).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "util/result.h"
#include "util/time_format.h"

namespace velto::log {

class RotatingWriter {
 public:
  static constexpr int64_t kDefaultMaxBytes = 100LL * 1024 * 1024;
  static constexpr int kDefaultMaxBackups = 3;

  explicit RotatingWriter(std::string path, int64_t maxBytes = kDefaultMaxBytes,
                          int maxBackups = kDefaultMaxBackups);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends one entry. Fails with "write length %d exceeds maximum file
  // size %d" for an entry larger than the limit, or with the file error.
  Status Write(std::string_view entry);

  // Blocks until no maintenance pass is pending or running.
  void WaitForMaintenance();
  // Stops and joins the maintenance thread; no pass runs afterwards.
  void StopMaintenance();

  const std::string& path() const { return path_; }

 private:
  Status OpenExistingOrNew(size_t writeLen);
  Status OpenNew();
  Status Rotate();
  void CloseFile();
  void RequestMaintenance();
  void MaintenanceLoop();
  void MaintainOnce();

  const std::string path_;
  const int64_t maxBytes_;
  const int maxBackups_;

  std::mutex mu_;  // guards the file
  int fd_ = -1;
  int64_t size_ = 0;
  // Time stamp of the latest backup this writer made.
  std::optional<std::chrono::sys_time<std::chrono::milliseconds>> lastBackup_;

  std::mutex maintMu_;  // guards the fields below
  std::condition_variable maintCv_;
  std::condition_variable idleCv_;
  std::thread maintThread_;
  bool pending_ = false;
  bool running_ = false;
  std::atomic<bool> stopped_{false};
};

// The backup path of `path` for the time `t`: folder/<base>-<stamp><ext>.
std::string BackupPath(const std::string& path, util::TimePoint t);

// When `fileName` is <base>-<stamp><ext>, or that with ".gz" appended, and
// the stamp is a valid yyyy-mm-ddThh-mm-ss.mmm, returns the stamp.
std::optional<std::string> BackupStamp(std::string_view fileName, std::string_view base,
                                       std::string_view ext);

}  // namespace velto::log
