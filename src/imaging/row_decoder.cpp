/*
 * ByteInput hands encoded bytes to the decoders from either a stream on a regular file or a
 * borrowed memory view, counting bytes read in offset_. It keeps a size taken at open so
 * remaining() can bound what a header claims. Moves pass the FILE* on and null it in the source,
 * so only one object closes it.
 */
#include "imaging/row_decoder.h"


#include <cerrno>
#include <cstring>
#include <utility>

#include "util/fs.h"
#include "util/sys_file.h"

namespace velto::imaging::internal {

Result<ByteInput> ByteInput::OpenFile(const std::string& path) {
  // Source images sit in a folder the user fills: a named pipe there must
  // not hold a cut in its open, nor a device be read.
  auto fd = util::OpenRegularFile(path);
  if (!fd) return Fail(fd.error());
  util::sys::FileInfo st;
  if (util::sys::StatFd(fd->get(), st) != 0) return Fail("open " + path + ": " + util::ErrnoText(errno));
  std::FILE* f = util::sys::StreamOnFd(fd->get(), "rb");
  if (f == nullptr) return Fail("open " + path + ": " + util::ErrnoText(errno));
  (void)fd->Release();  // the stream's now
  ByteInput in;
  in.file_ = f;
  in.size_ = st.size;
  // Decoders read in small pieces; a large buffer keeps that cheap.
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return in;
}

ByteInput ByteInput::FromMemory(std::string_view data) {
  ByteInput in;
  in.memory_ = data;
  in.size_ = data.size();
  return in;
}

ByteInput::ByteInput(ByteInput&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      memory_(other.memory_),
      offset_(other.offset_),
      size_(other.size_) {}

ByteInput& ByteInput::operator=(ByteInput&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    memory_ = other.memory_;
    offset_ = other.offset_;
    size_ = other.size_;
  }
  return *this;
}

ByteInput::~ByteInput() {
  if (file_ != nullptr) std::fclose(file_);
}

size_t ByteInput::Read(void* out, size_t n) {
  if (file_ != nullptr) {
    const size_t got = std::fread(out, 1, n, file_);
    offset_ += got;
    return got;
  }
  // The request is clamped to what is left. For example, with 10 bytes, offset 8 and n 5, two
  // bytes are copied.
  size_t left = memory_.size() - offset_;
  if (n > left) n = left;
  std::memcpy(out, memory_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::optional<uint64_t> ByteInput::remaining() const {
  if (!size_) return std::nullopt;
  // An offset past the size taken at open (a file that grew) gives 0 rather than wrapping.
  return *size_ > offset_ ? *size_ - offset_ : 0;
}

bool ByteInput::failed() const { return file_ != nullptr && std::ferror(file_) != 0; }

size_t ByteInput::Peek(void* out, size_t n) {
  if (file_ == nullptr) {
    size_t left = memory_.size() - offset_;
    if (n > left) n = left;
    std::memcpy(out, memory_.data() + offset_, n);
    return n;
  }
  // Reads ahead, then clears the flags that read set so failed() does not see them, and seeks
  // back. If ftell fails, the bytes stay consumed.
  long at = std::ftell(file_);
  size_t got = std::fread(out, 1, n, file_);
  std::clearerr(file_);
  if (at >= 0) std::fseek(file_, at, SEEK_SET);
  return got;
}

}  // namespace velto::imaging::internal
