#include "logic/pretile_file.h"
#include "util/sys_file.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace velto::logic {
namespace {

constexpr char kMagic[4] = {'V', 'P', 'T', '1'};
constexpr size_t kHeaderBytes = 16;

void PutU32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{in[i]} << (8 * i);
  return v;
}

// The sides go into the checksum too: a header whose sides were swapped or
// changed with the same pixel count must not pass.
uint32_t SidesChecksum(const uint8_t* sides) { return libdeflate_adler32(1, sides, 8); }

// Writes all n bytes, resuming after short writes.
bool WriteFull(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = util::sys::WriteFd(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Rows are gathered into chunks of about this size before they are
// written: the kernel copies one long buffer far faster than a thousand
// short pieces of one (writev of every row cost more than the rest of
// writing).
constexpr size_t kChunkBytes = size_t{1} << 20;

// Reads exactly n bytes; the count read when the file ends first, -1 on an
// error (errno set).
ssize_t ReadFull(int fd, void* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = util::sys::ReadFd(fd, static_cast<char*>(out) + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

Status WritePreTile(const std::string& path, const imaging::ConstRasterView& pixels) {
  if (pixels.empty()) return Fail("write " + path + ": empty pre-tile");
  const size_t rowBytes = static_cast<size_t>(pixels.width()) * imaging::kBytesPerPixel;
  uint8_t header[kHeaderBytes];
  std::memcpy(header, kMagic, sizeof kMagic);
  PutU32(header + 4, static_cast<uint32_t>(pixels.width()));
  PutU32(header + 8, static_cast<uint32_t>(pixels.height()));
  uint32_t sum = SidesChecksum(header + 4);

  for (int y = 0; y < pixels.height(); ++y) sum = libdeflate_adler32(sum, pixels.Row(y), rowBytes);
  PutU32(header + 12, sum);
  util::ScopedFd out(util::sys::OpenFd(path, util::sys::kWrite | util::sys::kCreate | util::sys::kTruncate));
  if (out.get() < 0) return Fail("open " + path + ": " + util::ErrnoText(errno));
  thread_local std::vector<uint8_t> chunk;
  int err = 0;
  try {
    chunk.reserve(std::max(kChunkBytes, rowBytes + kHeaderBytes));
    chunk.assign(header, header + kHeaderBytes);
    for (int y = 0; y < pixels.height() && err == 0; ++y) {
      const uint8_t* row = pixels.Row(y);
      chunk.insert(chunk.end(), row, row + rowBytes);
      if (chunk.size() >= kChunkBytes || y + 1 == pixels.height()) {
        if (!WriteFull(out.get(), chunk.data(), chunk.size())) err = errno;
        chunk.clear();
      }
    }
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  if (out.Close() != 0 && err == 0) err = errno;
  if (err != 0) {
    util::sys::RemoveFile(path);
    return Fail("write " + path + ": " + util::ErrnoText(err));
  }
  return Ok();
}

Result<imaging::Raster> ReadPreTile(const util::ScopedFd& in, const std::string& path) {
  uint8_t header[kHeaderBytes];
  const ssize_t got = ReadFull(in.get(), header, kHeaderBytes);
  if (got < 0) return Fail("read " + path + ": " + util::ErrnoText(errno));
  if (static_cast<size_t>(got) < kHeaderBytes || std::memcmp(header, kMagic, sizeof kMagic) != 0)
    return Fail("pre-tile: not a pre-tile file");
  const uint32_t width = GetU32(header + 4), height = GetU32(header + 8);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
    return Fail("pre-tile: invalid size " + std::to_string(width) + "x" + std::to_string(height));
  if (auto allowed = imaging::CheckRasterSize(width, height); !allowed) return Fail(allowed.error());

  // The file's size is checked before the raster is allocated, so that a
  // damaged header never costs what it claims.
  const uint64_t pixelBytes = uint64_t{width} * height * imaging::kBytesPerPixel;
  util::sys::FileInfo st;
  if (util::sys::StatFd(in.get(), st) != 0) return Fail("read " + path + ": " + util::ErrnoText(errno));
  if (static_cast<uint64_t>(st.size) != kHeaderBytes + pixelBytes) {
    return Fail("pre-tile: " + std::to_string(st.size) + " bytes, " +
                std::to_string(kHeaderBytes + pixelBytes) + " expected for " +
                std::to_string(width) + "x" + std::to_string(height));
  }
  auto raster =
      imaging::Raster::CreateForOverwrite(static_cast<int>(width), static_cast<int>(height));
  if (!raster) return raster;
  const ssize_t body = ReadFull(in.get(), raster->pixels(), pixelBytes);
  if (body < 0) return Fail("read " + path + ": " + util::ErrnoText(errno));
  if (static_cast<uint64_t>(body) != pixelBytes) return Fail("pre-tile: truncated");
  const uint32_t sum = libdeflate_adler32(SidesChecksum(header + 4), raster->pixels(), pixelBytes);
  if (sum != GetU32(header + 12)) return Fail("pre-tile: checksum mismatch");
  return raster;
}

}  // namespace velto::logic
