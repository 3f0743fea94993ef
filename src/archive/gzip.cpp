/*
 * Produces and reads gzip members through zlib. Each call owns one stream through a small guard
 * class that ends the stream only if its init succeeded. Both loops hand zlib input in slices of
 * at most 1 GiB and offer output in pieces of at most 1 GiB, because z_stream counts in uInt. Each
 * loop counts its output by how much avail_out shrank. The output string is grown in place and cut
 * to the written length at the end.
 */
#include "archive/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace velto::archive {

namespace {

// zlib's windowBits for a gzip wrapper (15 bits of window, plus 16).
constexpr int kGzipWindowBits = 15 + 16;
// zlib counts in uInt; larger inputs are fed in slices of this size.
constexpr size_t kSlice = 1u << 30;

// Uses zlib's own message, or the numeric code when msg is null.
std::string ZlibText(const z_stream& stream, int code) {
  return stream.msg != nullptr ? stream.msg : "zlib error " + std::to_string(code);
}

// Owns a deflate stream. The destructor calls deflateEnd only after Init returned Z_OK, so a
// stream whose init failed is never ended.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  int Init() {
    int code = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                            Z_DEFAULT_STRATEGY);
    ready_ = code == Z_OK;
    return code;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// The same guard for an inflate stream.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  int Init() {
    int code = inflateInit2(&stream_, kGzipWindowBits);
    ready_ = code == Z_OK;
    return code;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

Result<std::string> GzipCompress(std::string_view data) {
  Deflater deflater;
  if (int code = deflater.Init(); code != Z_OK)
    return Fail("gzip: " + ZlibText(deflater.stream(), code));
  z_stream& zs = deflater.stream();
  std::string out;
  // Sized from deflateBound of the first slice plus 64 bytes, so an input of one slice fits in one
  // call; the buffer doubles below if more is needed.
  out.resize(std::min<size_t>(deflateBound(&zs, static_cast<uLong>(std::min(data.size(), kSlice))),
                              kSlice) +
             64);
  size_t written = 0;
  size_t fed = 0;
  for (;;) {
    if (zs.avail_in == 0 && fed < data.size()) {
      const size_t n = std::min(data.size() - fed, kSlice);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (written == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    zs.avail_out = static_cast<uInt>(std::min(out.size() - written, kSlice));
    const uInt room = zs.avail_out;
    // Z_FINISH is asked for only once the last slice has been handed over; until then Z_NO_FLUSH
    // lets zlib hold data back.
    const int code = deflate(&zs, fed == data.size() ? Z_FINISH : Z_NO_FLUSH);
    written += room - zs.avail_out;
    if (code == Z_STREAM_END) break;
    // Z_BUF_ERROR only means no progress this round; the next pass gives more room or more input.
    if (code != Z_OK && code != Z_BUF_ERROR) return Fail("gzip: " + ZlibText(zs, code));
  }
  out.resize(written);
  return out;
}

Result<std::string> GzipDecompress(std::string_view data, size_t maxBytes) {
  Inflater inflater;
  if (int code = inflater.Init(); code != Z_OK)
    return Fail("gzip: " + ZlibText(inflater.stream(), code));
  z_stream& zs = inflater.stream();
  std::string out;
  size_t written = 0;
  size_t fed = 0;
  for (;;) {
    if (zs.avail_in == 0) {
      // Input used up without Z_STREAM_END means the member was cut short.
      if (fed == data.size()) return Fail("gzip: 数据不完整");
      const size_t n = std::min(data.size() - fed, kSlice);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    // The buffer doubles from 4096 but never past maxBytes + 1. With maxBytes 5000 it goes 4096,
    // then 5001, and a 5001st byte trips the check below.
    if (written == out.size()) {
      if (out.size() >= maxBytes + 1) return Fail("gzip: 解压后超过 " + std::to_string(maxBytes) + " 字节");
      out.resize(std::min<size_t>(std::max<size_t>(out.size() * 2, 4096), maxBytes + 1));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    zs.avail_out = static_cast<uInt>(std::min(out.size() - written, kSlice));
    const uInt room = zs.avail_out;
    const int code = inflate(&zs, Z_NO_FLUSH);
    written += room - zs.avail_out;
    if (written > maxBytes) return Fail("gzip: 解压后超过 " + std::to_string(maxBytes) + " 字节");
    if (code == Z_STREAM_END) break;
    // No progress for want of input or room: the loop adds whichever ran out.
    if (code == Z_BUF_ERROR && (zs.avail_in == 0 || zs.avail_out == 0)) continue;
    if (code != Z_OK) return Fail("gzip: " + ZlibText(zs, code));
  }
  // After Z_STREAM_END, any unread input, in this slice or a later one, counts as trailing bytes.
  if (zs.avail_in != 0 || fed != data.size()) return Fail("gzip: 数据后有多余字节");
  out.resize(written);
  return out;
}

}  // namespace velto::archive
