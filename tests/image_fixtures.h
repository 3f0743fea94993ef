// Tiny image files for tests: just the header bytes each format needs to
// state its size, no pixel data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace velto::testing {

using Bytes = std::string;

inline void PutBe16(Bytes& b, uint32_t v) {
  b += static_cast<char>(v >> 8 & 0xff);
  b += static_cast<char>(v & 0xff);
}
inline void PutBe32(Bytes& b, uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xffff);
}
inline void PutLe16(Bytes& b, uint32_t v) {
  b += static_cast<char>(v & 0xff);
  b += static_cast<char>(v >> 8 & 0xff);
}
inline void PutLe32(Bytes& b, uint32_t v) {
  PutLe16(b, v & 0xffff);
  PutLe16(b, v >> 16);
}

// Signature and IHDR chunk with a correct CRC (33 bytes).
inline Bytes PngHeader(uint32_t w, uint32_t h) {
  Bytes b("\x89PNG\r\n\x1a\n", 8);
  PutBe32(b, 13);
  Bytes chunk = "IHDR";
  PutBe32(chunk, w);
  PutBe32(chunk, h);
  chunk += Bytes("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  b += chunk;
  PutBe32(b, static_cast<uint32_t>(
                 crc32(0L, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
  return b;
}

// SOI, a JFIF APP0 segment, then a frame header with marker `sof`.
inline Bytes JpegHeader(uint32_t w, uint32_t h, uint8_t sof = 0xC0) {
  Bytes b("\xff\xd8", 2);
  b += Bytes("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  b += '\xff';
  b += static_cast<char>(sof);
  PutBe16(b, 17);
  b += '\x08';
  PutBe16(b, h);
  PutBe16(b, w);
  b += Bytes("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return b;
}

inline Bytes GifHeader(uint32_t w, uint32_t h) {
  Bytes b = "GIF89a";
  PutLe16(b, w);
  PutLe16(b, h);
  return b;
}

// File header plus a BITMAPINFOHEADER (or the 12-byte core header).
inline Bytes BmpHeader(int32_t w, int32_t h, uint32_t infoSize = 40) {
  Bytes b = "BM";
  PutLe32(b, 0);  // file size, unread
  PutLe32(b, 0);
  PutLe32(b, 14 + infoSize);
  PutLe32(b, infoSize);
  if (infoSize == 12) {
    PutLe16(b, static_cast<uint32_t>(w));
    PutLe16(b, static_cast<uint32_t>(h));
    PutLe16(b, 1);
    PutLe16(b, 24);
    return b;
  }
  PutLe32(b, static_cast<uint32_t>(w));
  PutLe32(b, static_cast<uint32_t>(h));
  PutLe16(b, 1);
  PutLe16(b, 24);
  b.append(infoSize - 16, '\0');
  return b;
}

// Header and one IFD at `ifdOffset` (padding before it) holding a
// BitsPerSample entry, ImageWidth and ImageLength of `type` (3 SHORT,
// 4 LONG). `littleEndian` picks "II" or "MM".
inline Bytes TiffHeader(uint32_t w, uint32_t h, bool littleEndian, uint16_t type,
                        uint32_t ifdOffset = 8) {
  auto p16 = [&](Bytes& b, uint32_t v) { littleEndian ? PutLe16(b, v) : PutBe16(b, v); };
  auto p32 = [&](Bytes& b, uint32_t v) { littleEndian ? PutLe32(b, v) : PutBe32(b, v); };
  Bytes b = littleEndian ? "II" : "MM";
  p16(b, 42);
  p32(b, ifdOffset);
  b.resize(ifdOffset, '\0');
  p16(b, 3);
  auto entry = [&](uint16_t tag, uint16_t t, uint32_t v) {
    p16(b, tag);
    p16(b, t);
    p32(b, 1);
    if (t == 3) {
      p16(b, v);
      p16(b, 0);
    } else {
      p32(b, v);
    }
  };
  entry(258, 3, 8);  // BitsPerSample, not a size: must be passed over
  entry(256, type, w);
  entry(257, type, h);
  return b;
}

}  // namespace velto::testing
