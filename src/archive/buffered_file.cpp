/*
 * Collects appends in one in-memory buffer tied to a file offset and writes it out with positioned
 * writes, so appends and WriteAt never share a file position. Flush runs before every WriteAt and
 * in Close, so buffered bytes always reach the file before a direct write does.
 */
#include "archive/buffered_file.h"
#include "util/sys_file.h"


#include <cerrno>

namespace velto::archive {

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;

// A positioned write may store fewer bytes than asked: the loop moves the view and the offset on
// until everything is written, and retries on EINTR.
Status WriteFully(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = util::sys::PWriteFd(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write: " + util::ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return Ok();
}

}  // namespace

Result<BufferedFile> BufferedFile::Create(const std::string& path) {
  util::ScopedFd fd(util::sys::OpenFd(path, util::sys::kWrite | util::sys::kCreate | util::sys::kTruncate));
  if (fd.get() < 0) return Fail("open: " + util::ErrnoText(errno));
  return BufferedFile(std::move(fd));
}

void BufferedFile::AppendFrom(uint64_t offset) {
  // Only before the first Append: nothing is buffered yet.
  bufferAt_ = end_ = offset;
}

Status BufferedFile::Append(std::string_view data) {
  if (buffer_.size() + data.size() > kBufferBytes)
    if (Status s = Flush(); !s) return s;
  // A chunk of 1 MiB or more, say 3 MiB, skips the buffer and goes straight to end_ after the
  // flush above.
  if (data.size() >= kBufferBytes) {
    if (Status s = WriteFully(fd_.get(), data, end_); !s) return s;
    end_ += data.size();
    bufferAt_ = end_;
    return Ok();
  }
  if (buffer_.capacity() < kBufferBytes) buffer_.reserve(kBufferBytes);
  buffer_ += data;
  end_ += data.size();
  return Ok();
}

Status BufferedFile::WriteAt(uint64_t offset, std::string_view data) {
  if (Status s = Flush(); !s) return s;
  return WriteFully(fd_.get(), data, offset);
}

Status BufferedFile::Flush() {
  if (buffer_.empty()) return Ok();
  Status s = WriteFully(fd_.get(), buffer_, bufferAt_);
  // The buffer is emptied even when the write failed, and the next buffer starts at end_.
  buffer_.clear();
  bufferAt_ = end_;
  return s;
}

Status BufferedFile::Close() {
  Status flushed = Flush();
  // A close error is reported only when the flush succeeded, so a flush error comes first.
  if (fd_.Close() != 0 && flushed) return Fail("close: " + util::ErrnoText(errno));
  return flushed;
}

}  // namespace velto::archive
