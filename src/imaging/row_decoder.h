// Internal pieces shared by the PNG and JPEG decoders (not for other
// packages: use image_decode.h). ByteInput is where encoded bytes come
// from, a file or a caller's memory; RowDecoder is one open image that hands
// out its rows top to bottom. One decoder per thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/image_header.h"
#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging::internal {

// Encoded bytes: an open file (closed on destruction) or borrowed memory.
class ByteInput {
 public:
  // Only a plain file, opened without waiting (util::OpenRegularFile);
  // fails with "open <path>: <reason>".
  static Result<ByteInput> OpenFile(const std::string& path);
  // `data` must outlive the input.
  static ByteInput FromMemory(std::string_view data);

  ByteInput(ByteInput&& other) noexcept;
  ByteInput& operator=(ByteInput&& other) noexcept;
  ByteInput(const ByteInput&) = delete;
  ByteInput& operator=(const ByteInput&) = delete;
  ~ByteInput();

  // Reads up to n bytes; fewer only at the end or on a read error.
  size_t Read(void* out, size_t n);
  // True after a read failed for a reason other than the end of the data.
  bool failed() const;
  // Copies up to n leading bytes without consuming them; returns the count.
  size_t Peek(void* out, size_t n);
  // All the bytes there are, when known (memory, or a regular file as it
  // was when opened): what any size a file claims is checked against.
  std::optional<uint64_t> size() const { return size_; }
  // Bytes not read yet, when the size is known.
  std::optional<uint64_t> remaining() const;

  // The open file, or nullptr for memory input.
  std::FILE* file() const { return file_; }
  // The memory, or an empty view for file input.
  std::string_view memory() const { return memory_; }

 private:
  ByteInput() = default;
  std::FILE* file_ = nullptr;
  std::string_view memory_;
  size_t offset_ = 0;  // bytes read so far, from memory or the file
  std::optional<uint64_t> size_;
};

// One open image being decoded into RGBA rows, top to bottom.
class RowDecoder {
 public:
  virtual ~RowDecoder() = default;
  virtual ImageFormat format() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // True when the decoder had to hold the whole image to hand out rows.
  virtual bool BuffersWholeImage() const = 0;
  // Fails when the header claims more pixels than the file's bytes could
  // ever encode; checked before anything of the claimed size is allocated.
  virtual Status CheckClaimedSize() const = 0;
  // Decodes the next dest.height() rows into dest; the caller has checked
  // that dest.width() == width(), that so many rows are left and that
  // CheckClaimedSize() passed.
  virtual Status ReadRows(const RasterView& dest, int firstRow) = 0;
};

// Each reads the header; the error carries the library's text.
Result<std::unique_ptr<RowDecoder>> OpenPngDecoder(ByteInput input);
Result<std::unique_ptr<RowDecoder>> OpenJpegDecoder(ByteInput input);

}  // namespace velto::imaging::internal
