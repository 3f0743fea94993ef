// A file written front to back through a buffer of 1 MiB, with the odd
// write at a fixed place (a header filled in last): tiles of a few hundred
// bytes cost a copy each, not a system call. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/fs.h"
#include "util/result.h"

namespace velto::archive {

class BufferedFile {
 public:
  // Creates or truncates `path` (0666 less the umask). Errors read
  // "open: <reason>".
  static Result<BufferedFile> Create(const std::string& path);

  // Appends start at `offset` (0 unless set; only before the first Append).
  // The part before it stays a hole, read as zeros, unless WriteAt fills it.
  void AppendFrom(uint64_t offset);
  // Appends after what was appended so far.
  Status Append(std::string_view data);
  // Writes `data` at `offset` straight away, after the buffer.
  Status WriteAt(uint64_t offset, std::string_view data);
  // Where the next Append lands.
  uint64_t end() const { return end_; }
  // Flushes and closes; a failed close is a failed write.
  Status Close();

 private:
  explicit BufferedFile(util::ScopedFd fd) : fd_(std::move(fd)) {}
  Status Flush();

  util::ScopedFd fd_;
  std::string buffer_;
  uint64_t bufferAt_ = 0;  // file offset of buffer_[0]
  uint64_t end_ = 0;
};

}  // namespace velto::archive
