// Where the blocks and chunks fall. libpng hands zlib one filtered row per
// deflate() call (Z_NO_FLUSH), then one Z_FINISH call with no input, and
// writes an IDAT chunk each time its compression buffer is full, the rest
// at the end. zlib's deflate_stored() at level 0 gathers short input in
// its window and emits a block once a window's worth (32 KiB) is there,
// copies long input straight to the output when the output has room, and
// finishes with what is left. Which it does depends on the output room at
// each call, so StoredBlockPlanner follows those calls with counts alone
// (no bytes): the blocks hold the filtered rows in order, so their lengths
// are all the writer needs to put every byte straight into its place.
#include "imaging/png_stored_encode.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace velto::imaging {
namespace {

// libpng's compression buffer as png_encode.cpp sets it: every IDAT chunk
// but the last holds this many bytes of the zlib stream.
constexpr uint64_t kIdatBytes = uint64_t{1} << 18;
// zlib's pending buffer at libpng's memory level 8 (4 << (8 + 6) bytes).
constexpr uint64_t kPendingBytes = 65536;
constexpr uint64_t kMaxStored = 65535;
// A stored block's header once the bits before it are flushed to a byte:
// the 3 header bits padded, LEN and NLEN.
constexpr uint64_t kBlockHeader = 5;
constexpr uint64_t kZlibHeader = 2;
constexpr uint64_t kZlibTrailer = 4;
// zlib takes at most this much input per call (libpng's ZLIB_IO_MAX).
constexpr uint64_t kMaxCallInput = 0xffffffffu;

struct StoredBlock {
  uint64_t Length = 0;
  bool Last = false;
};

// The size libpng gives zlib as the image's data (png_image_size): rows of
// a filter byte and the pixels, or "large" past 15 bits of either side.
uint64_t ImageDataSize(uint64_t rowBytes, uint64_t height) {
  if (rowBytes < 32768 && height < 32768) return (rowBytes + 1) * height;
  return 0xffffffffu;
}

// zlib's window as libpng asks for it: 32 KiB, halved while a half still
// holds the data and zlib's 262 bytes of lookahead.
int WindowBits(uint64_t dataSize) {
  int bits = 15;
  if (dataSize <= 16384) {
    uint64_t half = uint64_t{1} << (bits - 1);
    while (dataSize + 262 <= half) {
      half >>= 1;
      --bits;
    }
  }
  return bits;
}

// The zlib header as zlib writes it at level 0 (no level flags), then as
// libpng rewrites it before the first IDAT: the window named is the
// smallest that holds the data.
std::array<uint8_t, 2> ZlibHeader(int windowBits, uint64_t dataSize) {
  unsigned header = (8u + (static_cast<unsigned>(windowBits - 8) << 4)) << 8;
  header += 31 - header % 31;
  unsigned cmf = header >> 8, flg = header & 0xff;
  if (dataSize <= 16384 && (cmf & 0x0f) == 8 && (cmf & 0xf0) <= 0x70) {
    unsigned info = cmf >> 4;
    uint64_t half = uint64_t{1} << (info + 7);
    if (dataSize <= half) {
      do {
        half >>= 1;
        --info;
      } while (info > 0 && dataSize <= half);
      cmf = (cmf & 0x0f) | (info << 4);
      const unsigned top = flg & 0xe0;
      flg = top + 0x1f - ((cmf << 8) + top) % 0x1f;
    }
  }
  return {static_cast<uint8_t>(cmf), static_cast<uint8_t>(flg)};
}

// zlib's deflate() at level 0 as libpng's png_compress_IDAT drives it,
// counting bytes: input in the window, output in the pending buffer and
// in libpng's buffer. Positions in the window are kept as zlib keeps them,
// since they decide when it slides and how much it takes in.
class StoredBlockPlanner {
 public:
  explicit StoredBlockPlanner(int windowBits)
      : windowBytes_(uint64_t{1} << windowBits), windowSize_(2 * windowBytes_) {}

  // One png_compress_IDAT call with n bytes of input; false where libpng
  // would fail (it never does for the sizes it accepts).
  bool Feed(uint64_t n, bool finish) {
    uint64_t input = n;
    for (int calls = 0; calls < 1'000'000; ++calls) {
      availIn_ = std::min(input, kMaxCallInput);
      input -= availIn_;
      const bool streamEnd = Deflate(finish && input == 0);
      input += availIn_;
      availIn_ = 0;
      if (availOut_ == 0) {
        availOut_ = kIdatBytes;
        if (!streamEnd && finish) continue;
      }
      if (!streamEnd) {
        if (input == 0) return !finish;
        continue;
      }
      return finish;
    }
    return false;
  }

  const std::vector<StoredBlock>& blocks() const { return blocks_; }

 private:
  enum class BlockState { kNeedMore, kFinishStarted, kFinishDone };

  void FlushPending() {
    const uint64_t k = std::min(pending_, availOut_);
    pending_ -= k;
    availOut_ -= k;
  }

  // deflate(); true for Z_STREAM_END, false for Z_OK.
  bool Deflate(bool finish) {
    if (pending_ != 0) {
      FlushPending();
      if (availOut_ == 0) return false;
    }
    if (!headerDone_) {
      headerDone_ = true;
      pending_ += kZlibHeader;
      FlushPending();
      if (pending_ != 0) return false;
    }
    if (availIn_ != 0 || (finish && !finishing_)) {
      const BlockState state = Stored(finish);
      if (state != BlockState::kNeedMore) finishing_ = true;
      if (state != BlockState::kFinishDone) return false;
    }
    if (!finish) return false;
    if (trailerDone_) return true;
    trailerDone_ = true;
    pending_ += kZlibTrailer;
    FlushPending();
    return pending_ == 0;
  }

  // deflate_stored() with Z_NO_FLUSH or, when finish, Z_FINISH.
  BlockState Stored(bool finish) {
    uint64_t minBlock = std::min(kPendingBytes - kBlockHeader, windowBytes_);
    const uint64_t used = availIn_;
    bool last = false;
    // Blocks copied straight to the output.
    do {
      if (availOut_ < kBlockHeader) break;
      const uint64_t room = availOut_ - kBlockHeader;
      uint64_t left = strStart_ - blockStart_;
      const uint64_t have = left + availIn_;
      uint64_t len = std::min({kMaxStored, have, room});
      if (len < minBlock && ((len == 0 && !finish) || !finish || len != have)) break;
      last = finish && len == have;
      blocks_.push_back({len, last});
      availOut_ -= kBlockHeader;
      left = std::min(left, len);
      availOut_ -= left;
      blockStart_ += left;
      len -= left;
      availIn_ -= len;
      availOut_ -= len;
    } while (!last);

    const uint64_t copied = used - availIn_;
    if (copied != 0) {
      if (copied >= windowBytes_) {
        strStart_ = windowBytes_;
      } else {
        if (windowSize_ - strStart_ <= copied) strStart_ -= windowBytes_;
        strStart_ += copied;
      }
      blockStart_ = strStart_;
    }
    if (last) return BlockState::kFinishDone;

    // The rest of the input into the window, sliding it when it is full.
    uint64_t room = windowSize_ - strStart_;
    if (availIn_ > room && blockStart_ >= windowBytes_) {
      blockStart_ -= windowBytes_;
      strStart_ -= windowBytes_;
      room += windowBytes_;
    }
    room = std::min(room, availIn_);
    availIn_ -= room;
    strStart_ += room;

    // A block through the pending buffer when enough has gathered, or
    // when finishing.
    const uint64_t most = std::min(kPendingBytes - kBlockHeader, kMaxStored);
    minBlock = std::min(most, windowBytes_);
    const uint64_t left = strStart_ - blockStart_;
    if (left >= minBlock || ((left != 0 || finish) && finish && availIn_ == 0 && left <= most)) {
      const uint64_t len = std::min(left, most);
      last = finish && availIn_ == 0 && len == left;
      blocks_.push_back({len, last});
      blockStart_ += len;
      pending_ += kBlockHeader + len;
      FlushPending();
    }
    return last ? BlockState::kFinishStarted : BlockState::kNeedMore;
  }

  const uint64_t windowBytes_;
  const uint64_t windowSize_;
  uint64_t strStart_ = 0;
  uint64_t blockStart_ = 0;
  uint64_t availIn_ = 0;
  uint64_t availOut_ = kIdatBytes;
  uint64_t pending_ = 0;
  bool headerDone_ = false;
  bool finishing_ = false;
  bool trailerDone_ = false;
  std::vector<StoredBlock> blocks_;
};

void PutBE32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// Lays the zlib stream into IDAT chunks of kIdatBytes (the last shorter)
// in place: each chunk's CRC-32 and the image data's Adler-32 are computed
// over the bytes just written.
class IdatWriter {
 public:
  IdatWriter(uint8_t* out, uint64_t streamBytes) : at_(out), left_(streamBytes) { Open(); }

  uint64_t Room() const { return room_; }
  uint8_t* Cursor() const { return at_; }
  uint8_t* End() const { return at_; }
  uint32_t Adler() const { return adler_; }

  // The n bytes (at most Room()) at Cursor() are written; image data count
  // into the Adler-32.
  void Advance(size_t n, bool imageData) {
    crc_ = libdeflate_crc32(crc_, at_, n);
    if (imageData) adler_ = libdeflate_adler32(adler_, at_, n);
    at_ += n;
    room_ -= n;
    left_ -= n;
    if (room_ == 0) Close();
  }

  void Put(const uint8_t* bytes, size_t n, bool imageData) {
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, room_));
      std::memcpy(at_, bytes, k);
      Advance(k, imageData);
      bytes += k;
      n -= k;
    }
  }

 private:
  void Open() {
    if (left_ == 0) return;
    room_ = std::min(left_, kIdatBytes);
    PutBE32(at_, static_cast<uint32_t>(room_));
    std::memcpy(at_ + 4, "IDAT", 4);
    crc_ = libdeflate_crc32(0, at_ + 4, 4);
    at_ += 8;
  }
  void Close() {
    PutBE32(at_, crc_);
    at_ += 4;
    Open();
  }

  uint8_t* at_;
  uint64_t left_;
  uint64_t room_ = 0;
  uint32_t crc_ = 0;
  uint32_t adler_ = 1;
};

// Copies bytes [from, from + n) of a filtered row of the file (the filter
// byte None, then the pixels as RGB or RGBA) from the RGBA row `rgba`.
void CopyLineBytes(const uint8_t* rgba, bool rgb, uint64_t from, size_t n, uint8_t* out) {
  if (n == 0) return;
  if (from == 0) {
    *out++ = 0;
    --n;
  } else {
    --from;
  }
  if (!rgb) {
    std::memcpy(out, rgba + from, n);
    return;
  }
  // A pixel split by the start of the range, then whole pixels (four bytes
  // moved, the fourth overwritten by the next pixel, while one follows in
  // the range), then a pixel split by its end.
  for (; n > 0 && from % 3 != 0; ++from, --n) *out++ = rgba[from / 3 * 4 + from % 3];
  const uint8_t* px = rgba + from / 3 * 4;
  for (; n > 3; n -= 3, px += 4, out += 3) std::memcpy(out, px, 4);
  for (size_t i = 0; i < n; ++i) out[i] = px[i];
}

void PutChunkHeader(uint8_t* out, uint32_t length, const char type[4]) {
  PutBE32(out, length);
  std::memcpy(out + 4, type, 4);
}

// The signature, IHDR, the IDAT chunks and IEND into out, which holds
// exactly fileBytes.
void WriteFile(const ConstRasterView& image, bool rgb, const std::array<uint8_t, 2>& zlibHeader,
               const std::vector<StoredBlock>& blocks, uint64_t streamBytes, uint8_t* out) {
  std::memcpy(out, "\x89PNG\r\n\x1a\n", 8);
  uint8_t* ihdr = out + 8;
  PutChunkHeader(ihdr, 13, "IHDR");
  PutBE32(ihdr + 8, static_cast<uint32_t>(image.width()));
  PutBE32(ihdr + 12, static_cast<uint32_t>(image.height()));
  ihdr[16] = 8;             // bit depth
  ihdr[17] = rgb ? 2 : 6;   // colour type
  ihdr[18] = ihdr[19] = ihdr[20] = 0;  // deflate, adaptive filtering, no interlace
  PutBE32(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 17));

  IdatWriter idat(ihdr + 25, streamBytes);
  idat.Put(zlibHeader.data(), zlibHeader.size(), false);
  const uint64_t line = 1 + static_cast<uint64_t>(image.width()) * (rgb ? 3 : 4);
  int y = 0;
  uint64_t inLine = 0;  // bytes of row y already written
  for (const StoredBlock& block : blocks) {
    const auto len = static_cast<uint16_t>(block.Length);
    const auto nlen = static_cast<uint16_t>(~len);
    const uint8_t header[kBlockHeader] = {static_cast<uint8_t>(block.Last ? 1 : 0),
                                          static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                                          static_cast<uint8_t>(nlen), static_cast<uint8_t>(nlen >> 8)};
    idat.Put(header, kBlockHeader, false);
    for (uint64_t rest = block.Length; rest > 0;) {
      const size_t k = static_cast<size_t>(std::min({rest, line - inLine, idat.Room()}));
      CopyLineBytes(image.Row(y), rgb, inLine, k, idat.Cursor());
      idat.Advance(k, true);
      rest -= k;
      inLine += k;
      if (inLine == line) inLine = 0, ++y;
    }
  }
  uint8_t trailer[kZlibTrailer];
  PutBE32(trailer, idat.Adler());
  idat.Put(trailer, kZlibTrailer, false);

  uint8_t* iend = idat.End();
  PutChunkHeader(iend, 0, "IEND");
  PutBE32(iend + 8, libdeflate_crc32(0, iend + 4, 4));
}

}  // namespace

Result<std::string> EncodeStoredPng(const ConstRasterView& image) {
  if (image.empty()) {
    return Fail("png: invalid image size " + std::to_string(image.width()) + "x" +
                std::to_string(image.height()));
  }
  try {
    const bool rgb = IsOpaque(image);
    const uint64_t rowBytes = static_cast<uint64_t>(image.width()) * (rgb ? 3 : 4);
    const auto height = static_cast<uint64_t>(image.height());
    const uint64_t dataSize = ImageDataSize(rowBytes, height);
    const int windowBits = WindowBits(dataSize);

    StoredBlockPlanner planner(windowBits);
    bool planned = true;
    for (uint64_t y = 0; y < height && planned; ++y) planned = planner.Feed(rowBytes + 1, false);
    if (!planned || !planner.Feed(0, true)) return Fail("png: stored deflate did not finish");

    uint64_t streamBytes = kZlibHeader + kZlibTrailer;
    for (const StoredBlock& b : planner.blocks()) streamBytes += kBlockHeader + b.Length;
    const uint64_t chunks = (streamBytes + kIdatBytes - 1) / kIdatBytes;
    // Signature, IHDR, the IDAT chunks' data and 12 bytes of framing each, IEND.
    const uint64_t fileBytes = 8 + 25 + streamBytes + 12 * chunks + 12;
    std::string out;
    out.resize_and_overwrite(static_cast<size_t>(fileBytes), [&](char* buf, size_t n) {
      WriteFile(image, rgb, ZlibHeader(windowBits, dataSize), planner.blocks(), streamBytes,
                reinterpret_cast<uint8_t*>(buf));
      return n;
    });
    return out;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory encoding png");
  }
}

}  // namespace velto::imaging
