/*
 * Mutates fuzz inputs for the INI reader and the PNG and JPEG decoders. Mutator::Mutate applies a
 * few edits in turn; two times in three each edit is format-aware (Png, Jpeg or Ini), and whenever
 * that is skipped or a format edit reports it could not apply, a byte-level Generic edit is used
 * instead. The PNG edits re-parse the chunk list with PngChunks on every call and recompute CRCs
 * with zlib's crc32, and they inflate and re-deflate image data. The JPEG edits walk the marker
 * segments with JpegSegments. The result is cut to kMaxInput.
 */
#include "mutator.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace velto::fuzz {
namespace {

// Reads four bytes, most significant first; the caller must keep `at + 3` inside the string.
uint32_t Be32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | static_cast<uint8_t>(s[at + 3]);
}
// Writes most significant byte first, so 0x0000000D becomes the bytes 00 00 00 0D.
void PutBe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
uint16_t Be16(const std::string& s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) |
                               static_cast<uint8_t>(s[at + 1]));
}
void PutBe16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xff);
}
// The four big-endian bytes of `v`, used to build chunk length and CRC fields.
std::string Be32Text(uint32_t v) {
  std::string s(4, '\0');
  PutBe32(s, 0, v);
  return s;
}

// ---- PNG structure ------------------------------------------------------

struct PngChunk {
  // Every chunk found has at least its length and type inside the input: `at + 8 <= size`.
  size_t at;        // offset of the length field
  uint32_t length;  // as stored
  // False only for the last chunk returned, whose claimed length runs past the input.
  bool whole;       // data and CRC inside the input
};

// Starts at offset 8, past the signature, whose bytes are not checked. Example: a 13-byte IHDR at
// 8 puts the next chunk at 8 + 12 + 13 = 33.
std::vector<PngChunk> PngChunks(const std::string& s) {
  std::vector<PngChunk> out;
  size_t at = 8;
  while (at + 8 <= s.size()) {
    const uint32_t length = Be32(s, at);
    // Summed in 64 bits so that a length near 0xffffffff cannot wrap round and pass as whole.
    const bool whole = uint64_t{at} + 12 + length <= s.size();
    out.push_back({at, length, whole});
    // A partial chunk ends the list, since nothing after it can be located.
    if (!whole) break;
    at += 12 + length;
  }
  return out;
}

// The CRC covers type and data (length + 4 bytes from at + 4) and sits right after the data;
// partial chunks have no room for it and are left alone.
void FixPngCrc(std::string& s, const PngChunk& c) {
  if (!c.whole) return;
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(s.data() + c.at + 4), c.length + 4);
  PutBe32(s, c.at + 8 + c.length, static_cast<uint32_t>(crc));
}

// Uses each length as stored, so after a length field was changed the CRC is written where that
// new length puts it, over whatever bytes lie there.
void FixPngCrcs(std::string& s) {
  for (const PngChunk& c : PngChunks(s)) FixPngCrc(s, c);
}

// The length field is given apart from the data so a chunk can claim more than it carries; the CRC
// is always computed over the bytes actually present.
std::string PngChunkBytes(std::string_view type, const std::string& data, uint32_t length) {
  std::string c = Be32Text(length) + std::string(type) + data;
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(c.data() + 4), data.size() + 4);
  return c + Be32Text(static_cast<uint32_t>(crc));
}

// Returns at most `limit` bytes, and whatever was produced before an error, the stream end or
// exhausted input; a failed init gives an empty string.
std::string Inflate(const std::string& z, size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return {};
  // Starts at no more than 64 KiB and doubles as needed, so small images do not allocate the full
  // limit.
  std::string out(std::min<size_t>(limit, 1 << 16), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  zs.avail_in = static_cast<uInt>(z.size());
  size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      // Output reached the limit: the rest of the stream is dropped.
      if (out.size() >= limit) break;
      out.resize(std::min(limit, out.size() * 2));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // Counts output from avail_out, which inflate leaves at what it did not fill.
    used = out.size() - zs.avail_out;
    // Any code but Z_OK stops, including Z_STREAM_END and the Z_BUF_ERROR of a truncated stream.
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  out.resize(used);
  return out;
}

std::string Deflate(const std::string& raw, int level) {
  // compressBound is the worst case for this input, so compress2 cannot run out of room at any
  // level.
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), level) != Z_OK) {
    // An empty result on failure becomes an empty IDAT stream in the caller.
    return {};
  }
  out.resize(size);
  return out;
}

// ---- JPEG structure ------------------------------------------------------

struct JpegSegment {
  size_t at;  // offset of the FF
  uint8_t marker;
  // Two for markers that stand alone; otherwise clamped to the end of the input.
  size_t size;  // bytes from `at` to the segment's end (entropy data included for SOS)
};

// Markers with no length field after them: SOI, EOI, TEM and the eight restart markers.
bool StandAlone(uint8_t m) {
  return m == 0xd8 || m == 0xd9 || m == 0x01 || (m >= 0xd0 && m <= 0xd7);
}

// Stops at the first byte that is not 0xff where a marker should be, so junk ends the list early.
std::vector<JpegSegment> JpegSegments(const std::string& s) {
  std::vector<JpegSegment> out;
  size_t at = 0;
  while (at + 2 <= s.size()) {
    if (static_cast<uint8_t>(s[at]) != 0xff) break;
    const uint8_t m = static_cast<uint8_t>(s[at + 1]);
    // Runs of 0xff are fill bytes before a marker and are stepped over one at a time.
    if (m == 0xff) {
      ++at;
      continue;
    }
    if (StandAlone(m)) {
      out.push_back({at, m, 2});
      at += 2;
      // Nothing after the end-of-image marker is parsed.
      if (m == 0xd9) break;
      continue;
    }
    // Needs the two length bytes to read the segment's size.
    if (at + 4 > s.size()) break;
    // The stored length counts its own two bytes, so the segment ends at at + 2 + length.
    size_t end = at + 2 + Be16(s, at + 2);
    if (end > s.size()) end = s.size();
    if (m == 0xda) {
      // Entropy-coded data runs to the next marker other than a stuffed
      // zero or a restart marker.
      while (end + 1 < s.size()) {
        if (static_cast<uint8_t>(s[end]) == 0xff) {
          const uint8_t n = static_cast<uint8_t>(s[end + 1]);
          // A stuffed zero or a restart marker belongs to the scan; any other marker ends it.
          if (n != 0 && !(n >= 0xd0 && n <= 0xd7)) break;
        }
        ++end;
      }
      // Reaching the last byte without a marker makes the scan take the rest of the input, last
      // byte included.
      if (end + 1 >= s.size()) end = s.size();
    }
    out.push_back({at, m, end - at});
    at = end;
  }
  return out;
}

// Start-of-frame markers C0 to CF, less C4, C8 and CC, which are not frames.
bool IsSof(uint8_t m) { return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc; }

}  // namespace

std::string Mutator::Mutate(const std::string& base, const std::string& other) {
  std::string s = base;
  // Mostly one or two edits, so that a mutant stays close to something
  // valid; now and then a pile of them.
  const size_t edits = 1 + Below(OneIn(4) ? 8 : 2);
  // Each edit works on the result of the one before, so the format edits re-parse the input every
  // time.
  for (size_t i = 0; i < edits; ++i) {
    bool done = false;
    if (!OneIn(3)) {
      switch (format_) {
        case Format::kPng:
          done = Png(s);
          break;
        case Format::kJpeg:
          done = Jpeg(s);
          break;
        case Format::kIni:
          Ini(s);
          done = true;
          break;
      }
    }
    if (!done) Generic(s, other);
  }
  // Most decoders stop at the first bad CRC: usually make them right again
  // so that the edits behind them are reached.
  if (format_ == Format::kPng && !OneIn(4)) FixPngCrcs(s);
  // Insertions and repeats can grow the input; cutting here keeps every mutant within kMaxInput.
  if (s.size() > kMaxInput) s.resize(kMaxInput);
  return s;
}

void Mutator::Generic(std::string& s, const std::string& other) {
  // Edge values for sizes and counts: sign boundaries, all ones and values just short of overflow.
  static constexpr uint32_t kInteresting[] = {
      0,      1,       2,     0x7f,       0x80,       0xff,       0x100,      0x7fff,    0x8000,
      0xffff, 0x10000, 99999, 0x7ffffff0, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
  // With extra set to 1 the position may be the end of the string, which insertion needs.
  auto pos = [&](size_t extra = 0) { return Below(s.size() + extra); };
  switch (Below(10)) {
    case 0:  // flip a bit
      if (!s.empty()) s[pos()] ^= static_cast<char>(1u << Below(8));
      break;
    case 1:  // a byte set to an edge value or at random
      if (!s.empty()) {
        static constexpr uint8_t kBytes[] = {0, 1, 0x7f, 0x80, 0xfe, 0xff};
        s[pos()] = static_cast<char>(OneIn(2) ? kBytes[Below(sizeof kBytes)] : Next());
      }
      break;
    case 2: {  // insert random bytes or a run of one byte
      // One time in eight a long run, to reach size and buffer handling.
      const size_t n = 1 + Below(OneIn(8) ? 4096 : 32);
      std::string ins(n, static_cast<char>(Next()));
      if (OneIn(2))
        for (char& c : ins) c = static_cast<char>(Next());
      s.insert(pos(1), ins);
      break;
    }
    case 3:  // delete a range
      if (!s.empty()) {
        const size_t at = pos();
        // The erased length never exceeds the bytes left after `at`.
        s.erase(at, 1 + Below(std::min<size_t>(s.size() - at, OneIn(4) ? 4096 : 16)));
      }
      break;
    case 4:  // copy a range elsewhere
      if (!s.empty()) {
        const size_t from = pos();
        // The copied piece is taken before choosing where it goes, so the insertion point may fall
        // inside the copied range.
        const std::string piece = s.substr(from, 1 + Below(std::min<size_t>(s.size() - from, 512)));
        s.insert(pos(1), piece);
      }
      break;
    case 5:  // cut off
      if (!s.empty()) s.resize(pos());
      break;
    case 6:  // splice: the head of this, the tail of the other
      // Joins this input's head with another input's tail, mixing structure from two seeds.
      if (!other.empty()) s = s.substr(0, pos(1)) + other.substr(Below(other.size()));
      break;
    case 7:  // an interesting 32-bit big-endian value
      if (s.size() >= 4) {
        // Keeps all four bytes inside the string: the last start is size − 4.
        const size_t at = Below(s.size() - 3);
        PutBe32(s, at, kInteresting[Below(std::size(kInteresting))]);
      }
      break;
    case 8:  // a 16-bit value nudged
      if (s.size() >= 2) {
        const size_t at = Below(s.size() - 1);
        // Adds from −16 to +16 to the 16-bit value, wrapping within 16 bits, so nearby sizes and
        // counts are tried.
        PutBe16(s, at, static_cast<uint16_t>(Be16(s, at) + static_cast<uint16_t>(Below(33)) - 16));
      }
      break;
    default:  // a byte nudged
      if (!s.empty()) s[pos()] = static_cast<char>(s[pos()] + static_cast<char>(Below(9)) - 4);
      break;
  }
}

bool Mutator::Png(std::string& s) {
  auto chunks = PngChunks(s);
  // Fewer than 16 bytes holds no chunk header, and Mutate falls back to Generic.
  if (chunks.empty()) return false;
  switch (Below(7)) {
    case 0: {  // a chunk's length field
      const PngChunk& c = chunks[Below(chunks.size())];
      static constexpr uint32_t kLengths[] = {0,          1,          13,        0x7fffffff,
                                              0x80000000, 0xffffffff, 0x7ffffff0};
      uint32_t v;
      switch (Below(3)) {
        case 0:
          v = kLengths[Below(std::size(kLengths))];
          break;
        case 1:
          // Near the stored length, eight either way, so off-by-one reads are tried.
          v = c.length + static_cast<uint32_t>(Below(17)) - 8;
          break;
        default:
          // About the bytes left from this chunk to the end, 32 either way, so a chunk claims
          // roughly the rest of the file.
          v = static_cast<uint32_t>(s.size() - c.at) + static_cast<uint32_t>(Below(64)) - 32;
          break;
      }
      PutBe32(s, c.at, v);
      return true;
    }
    case 1: {  // IHDR fields
      // IHDR must be the first chunk; any other first chunk declines this edit.
      const PngChunk& c = chunks[0];
      if (!c.whole || c.length < 13 || std::memcmp(s.data() + c.at + 4, "IHDR", 4) != 0)
        return false;
      // IHDR data: width at d, height at d + 4, then bit depth, colour type and, at d + 12,
      // interlace.
      const size_t d = c.at + 8;
      static constexpr uint32_t kSides[] = {0,   1,    2,     7,     8,       9,       33,
                                            255, 1000, 30000, 99999, 1000000, 1000001, 0x7fffffff};
      switch (Below(5)) {
        case 0:
          PutBe32(
              s, d,
              OneIn(2) ? kSides[Below(std::size(kSides))] : static_cast<uint32_t>(1 + Below(3000)));
          break;
        case 1:
          PutBe32(
              s, d + 4,
              OneIn(2) ? kSides[Below(std::size(kSides))] : static_cast<uint32_t>(1 + Below(3000)));
          break;
        case 2: {
          // The last three depths and colour types in these tables are not allowed by PNG.
          static constexpr uint8_t kDepths[] = {1, 2, 4, 8, 16, 0, 3, 32};
          s[d + 8] = static_cast<char>(kDepths[Below(std::size(kDepths))]);
          break;
        }
        case 3: {
          static constexpr uint8_t kColours[] = {0, 2, 3, 4, 6, 1, 5, 7};
          s[d + 9] = static_cast<char>(kColours[Below(std::size(kColours))]);
          break;
        }
        default:
          // 0 and 1 are the defined interlace methods; 2 is not.
          s[d + 12] = static_cast<char>(Below(3));
          break;
      }
      // Recomputed so the decoder passes the CRC and reaches the changed fields.
      FixPngCrc(s, c);
      return true;
    }
    case 2: {  // drop, repeat or swap chunks
      std::vector<std::string> parts;
      for (const PngChunk& c : chunks) {
        // Only whole chunks are moved; a partial last chunk stays in the tail.
        if (c.whole) parts.push_back(s.substr(c.at, 12 + c.length));
      }
      if (parts.empty()) return false;
      // Everything after the last whole chunk, a partial chunk included, is kept at the end
      // unchanged.
      const size_t tailAt =
          chunks.back().whole ? chunks.back().at + 12 + chunks.back().length : chunks.back().at;
      const std::string tail = s.substr(tailAt);
      const size_t i = Below(parts.size()), j = Below(parts.size());
      switch (Below(3)) {
        case 0:
          parts.erase(parts.begin() + static_cast<ptrdiff_t>(i));
          break;
        case 1:
          parts.insert(parts.begin() + static_cast<ptrdiff_t>(j), parts[i]);
          break;
        default:
          std::swap(parts[i], parts[j]);
          break;
      }
      // The eight signature bytes stay first, whatever happens to the chunks.
      std::string out = s.substr(0, 8);
      for (const auto& p : parts) out += p;
      s = out + tail;
      return true;
    }
    case 3: {  // a new chunk, small or claiming much
      static constexpr std::string_view kTypes[] = {
          "tEXt", "zTXt", "iTXt", "iCCP", "gAMA", "sBIT", "tRNS", "PLTE", "bKGD", "hIST",
          "sPLT", "pHYs", "cHRM", "sRGB", "eXIf", "IDAT", "IEND", "IHDR", "vlTo", "VLTO"};
      const std::string_view type = kTypes[Below(std::size(kTypes))];
      std::string data(Below(OneIn(8) ? 2000 : 40), '\0');
      for (char& c : data) c = static_cast<char>(OneIn(2) ? 'a' + Below(26) : Next());
      // Gives these chunk types a keyword, its NUL terminator and compression method 0 before real
      // zlib data, so decoders go as far as inflating it.
      if (type == "zTXt" || type == "iCCP") data = "key" + std::string(2, '\0') + Deflate(data, 6);
      // One time in five the length claims far more than the chunk carries.
      const uint32_t length = OneIn(5) ? 0x7ffffff0u : static_cast<uint32_t>(data.size());
      const PngChunk& c = chunks[Below(chunks.size())];
      // Before or after a chosen chunk; after a partial chunk means at the end of the input.
      s.insert(OneIn(2) ? c.at : (c.whole ? c.at + 12 + c.length : s.size()),
               PngChunkBytes(type, data, length));
      return true;
    }
    case 4: {  // re-deflate changed image data: valid zlib, rows that lie
      std::string z;
      size_t first = 0, last_end = 0;
      // The IDAT data is concatenated into one zlib stream, as a decoder reads it.
      for (const PngChunk& c : chunks) {
        if (!c.whole || std::memcmp(s.data() + c.at + 4, "IDAT", 4) != 0) continue;
        if (z.empty()) first = c.at;
        z += s.substr(c.at + 8, c.length);
        last_end = c.at + 12 + c.length;
      }
      if (z.empty()) return false;
      // Capped at 4 MiB so a bomb-like stream cannot blow up the fuzzer itself.
      std::string raw = Inflate(z, 4 << 20);
      switch (Below(5)) {
        case 0:
          // Values 0 to 4 are the PNG row filter types and 5 is not, so a filter byte hit here may
          // become invalid.
          if (!raw.empty()) raw[Below(raw.size())] = static_cast<char>(Below(6));
          break;  // a filter byte, maybe
        case 1:
          raw.resize(Below(raw.size() + 1));
          break;
        case 2:
          raw += std::string(1 + Below(200), static_cast<char>(Next()));
          break;
        case 3:
          for (int k = 0; k < 8 && !raw.empty(); ++k)
            raw[Below(raw.size())] = static_cast<char>(Next());
          break;
        default:
          raw.append(raw.substr(0, Below(raw.size() + 1)));
          break;
      }
      // Recompressed at a random level, so the zlib stream stays valid while its rows no longer
      // fit the header.
      const std::string nz = Deflate(raw, static_cast<int>(Below(10)));
      std::string idats;
      // Either one IDAT for the whole stream or pieces of 1 to 64 bytes; 100 bytes in pieces of 30
      // gives chunks of 30, 30, 30 and 10.
      const size_t piece = OneIn(2) ? nz.size() + 1 : 1 + Below(64);
      // The `at == 0` case still writes one empty IDAT when deflating failed and nz is empty.
      for (size_t at = 0; at < nz.size() || at == 0; at += piece) {
        const std::string part = nz.substr(std::min(at, nz.size()), piece);
        idats += PngChunkBytes("IDAT", part, static_cast<uint32_t>(part.size()));
        if (nz.empty()) break;
      }
      // Chunks between the first and last IDAT are dropped with them.
      s = s.substr(0, first) + idats + s.substr(last_end);
      return true;
    }
    case 5:  // the data of one chunk changed, its CRC kept right
    {
      const PngChunk& c = chunks[Below(chunks.size())];
      // A partial chunk has no CRC to repair and an empty one has no byte to change.
      if (!c.whole || c.length == 0) return false;
      s[c.at + 8 + Below(c.length)] = static_cast<char>(Next());
      FixPngCrc(s, c);
      return true;
    }
    default:  // data after the end
      // Trailing bytes test whether the decoder stops at IEND or reads on.
      s += std::string(1 + Below(64), static_cast<char>(Next()));
      return true;
  }
}

bool Mutator::Jpeg(std::string& s) {
  auto segments = JpegSegments(s);
  // Needs at least SOI and one more segment, since several edits keep the first segment in place.
  if (segments.size() < 2) return false;
  // Picks among the segments matching `pred`; the pointers stay valid because `segments` is not
  // changed afterwards.
  auto pick = [&](auto pred) -> const JpegSegment* {
    std::vector<const JpegSegment*> found;
    for (const auto& g : segments)
      if (pred(g)) found.push_back(&g);
    return found.empty() ? nullptr : found[Below(found.size())];
  };
  switch (Below(8)) {
    case 0: {  // frame header fields
      const JpegSegment* g =
          pick([](const JpegSegment& x) { return IsSof(x.marker) && x.size >= 11; });
      if (g == nullptr) return false;
      // Frame header: precision at d, height at d + 1, width at d + 3, component count at d + 5,
      // then three bytes per component.
      const size_t d = g->at + 4;
      static constexpr uint16_t kSides[] = {0,  1,    7,     8,     9,     16,
                                            17, 1000, 30000, 60000, 65500, 65535};
      switch (Below(5)) {
        case 0:
          s[d] = static_cast<char>(OneIn(2) ? 8 : (OneIn(2) ? 12 : Next()));
          break;
        case 1:
          PutBe16(s, d + 1,
                  OneIn(2) ? kSides[Below(std::size(kSides))] : static_cast<uint16_t>(Below(3000)));
          break;
        case 2:
          PutBe16(s, d + 3,
                  OneIn(2) ? kSides[Below(std::size(kSides))] : static_cast<uint16_t>(Below(3000)));
          break;
        case 3:
          s[d + 5] = static_cast<char>(OneIn(2) ? 1 + Below(4) : Next());
          break;
        default:
          if (g->size >= 14) {
            static constexpr uint8_t kSampling[] = {0x11, 0x12, 0x21, 0x22, 0x41,
                                                    0x14, 0x44, 0x00, 0x55, 0x13};
            // A frame with n components has size 10 + 3n, so (size − 10) / 3 is n and the sampling
            // byte of component k is at d + 7 + 3k; size 19 gives three components.
            s[d + 7 + 3 * Below((g->size - 10) / 3)] =
                static_cast<char>(kSampling[Below(std::size(kSampling))]);
          }
          break;
      }
      return true;
    }
    case 1: {  // another kind of frame (sequential, progressive, arithmetic, lossless...)
      const JpegSegment* g = pick([](const JpegSegment& x) { return IsSof(x.marker); });
      if (g == nullptr) return false;
      static constexpr uint8_t kSof[] = {0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7,
                                         0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf};
      // Only the marker byte changes, so the same header is read under another frame type.
      s[g->at + 1] = static_cast<char>(kSof[Below(std::size(kSof))]);
      return true;
    }
    case 2: {  // scan header fields
      const JpegSegment* g =
          pick([](const JpegSegment& x) { return x.marker == 0xda && x.size >= 8; });
      if (g == nullptr) return false;
      const size_t len = Be16(s, g->at + 2);
      // Works only when the stored header fits in the input, since the last three header bytes are
      // written.
      if (len < 6 || g->at + 2 + len > s.size()) return false;
      const size_t end = g->at + 2 + len;  // Ss, Se, AhAl are the last three bytes
      switch (Below(4)) {
        case 0:
          s[end - 3] = static_cast<char>(Below(OneIn(2) ? 64 : 256));
          break;
        case 1:
          s[end - 2] = static_cast<char>(Below(OneIn(2) ? 64 : 256));
          break;
        case 2:
          s[end - 1] = static_cast<char>(Next());
          break;
        default:
          // The component count of the scan, set from 0 to 5.
          s[g->at + 4] = static_cast<char>(Below(6));
          break;
      }
      return true;
    }
    case 3: {  // a segment's length
      const JpegSegment* g =
          pick([](const JpegSegment& x) { return !StandAlone(x.marker) && x.size >= 4; });
      if (g == nullptr) return false;
      static constexpr uint16_t kLengths[] = {0, 1, 2, 3, 0xffff, 0x7fff};
      PutBe16(s, g->at + 2,
              OneIn(2) ? kLengths[Below(std::size(kLengths))]
                       : static_cast<uint16_t>(Be16(s, g->at + 2) + Below(17) - 8));
      return true;
    }
    case 4: {  // table contents
      const JpegSegment* g = pick([](const JpegSegment& x) {
        // Huffman, quantisation and arithmetic-conditioning tables.
        return (x.marker == 0xc4 || x.marker == 0xdb || x.marker == 0xcc) && x.size > 5;
      });
      if (g == nullptr) return false;
      for (size_t k = 0, n = 1 + Below(4); k < n; ++k)
        s[g->at + 4 + Below(g->size - 4)] = static_cast<char>(Next());
      return true;
    }
    case 5: {  // a new segment
      std::string seg;
      switch (Below(6)) {
        case 0:
          seg = std::string("\xff\xdd\x00\x04", 4) + std::string(1, '\0') +
                static_cast<char>(Below(8));
          break;  // DRI
        case 1:
          seg = std::string("\xff\xfe\xff\xf0", 4) + "comment";
          break;  // COM longer than it is
        case 2:
          seg = std::string(
                    "\xff\xee\x00\x0e"
                    "Adobe\x00\x64\x00\x00\x00\x00",
                    15) +
                static_cast<char>(Below(4));
          break;
        case 3:
          seg = std::string("\xff\xe0\x00\x10JFIF\x00", 9) + static_cast<char>(Below(4)) +
                std::string("\x09\x00\x00\x01\x00\x01\x00\x00", 8);
          break;
        case 4:
          seg = std::string("\xff\xdc\x00\x04", 4) + static_cast<char>(Next()) +
                static_cast<char>(Next());
          break;  // DNL
        default:
          seg = std::string("\xff\xcc\x00\x06\x00", 5) + static_cast<char>(Next());
          break;  // DAC
      }
      // Never before the first segment, so SOI stays at the front.
      const JpegSegment& g = segments[1 + Below(segments.size() - 1)];
      s.insert(g.at, seg);
      return true;
    }
    case 6: {  // restart markers or junk inside the entropy-coded data
      const JpegSegment* g = pick([](const JpegSegment& x) { return x.marker == 0xda; });
      if (g == nullptr) return false;
      const size_t header = 2 + Be16(s, g->at + 2);
      // A scan whose header reaches its end has no entropy-coded data to disturb.
      if (header >= g->size) return false;
      const size_t at = g->at + header + Below(g->size - header);
      if (OneIn(2)) {
        s.insert(at, std::string("\xff", 1) + static_cast<char>(0xd0 + Below(8)));
      } else {
        s[at] = static_cast<char>(Next());
      }
      return true;
    }
    default: {  // a segment repeated or removed, or the end marker gone
      // Index from 1 on, so the SOI segment is never duplicated or removed.
      const JpegSegment& g = segments[1 + Below(segments.size() - 1)];
      switch (Below(3)) {
        case 0:
          s.insert(g.at, s.substr(g.at, g.size));
          break;
        case 1:
          s.erase(g.at, g.size);
          break;
        default:
          // Only when parsing ended on EOI; otherwise nothing changes.
          if (segments.back().marker == 0xd9) s.erase(segments.back().at, 2);
          break;
      }
      return true;
    }
  }
}

void Mutator::Ini(std::string& s) {
  static constexpr std::string_view kTokens[] = {"[user]",
                                                 "[system]",
                                                 "[",
                                                 "]",
                                                 "=",
                                                 ":",
                                                 " = ",
                                                 "\"\"\"",
                                                 "`",
                                                 "\"",
                                                 "'",
                                                 "#",
                                                 ";",
                                                 "\r\n",
                                                 "\n",
                                                 "\r",
                                                 "\xEF\xBB\xBF",
                                                 "Name",
                                                 "Id",
                                                 "OriginalLevel",
                                                 "StartLng",
                                                 "Compress",
                                                 "SourceImages",
                                                 "PreLevelTilesInfo",
                                                 "0x",
                                                 "0o",
                                                 "0b",
                                                 "-",
                                                 "+",
                                                 "1e308",
                                                 "-9223372036854775808",
                                                 "nan",
                                                 "inf",
                                                 " ",
                                                 "\t",
                                                 "\\",
                                                 "true",
                                                 "Off",
                                                 "D:\\",
                                                 "城区影像",
                                                 "\xff\xfe",
                                                 std::string_view("\0", 1)};
  // Lines, for the edits that work on them.
  std::vector<std::string> lines;
  // Lines keep their '\n', so joining them gives back the input byte for byte.
  size_t start = 0;
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(s.substr(start, nl - start + 1));
  // Text after the last newline becomes a final line without one.
  if (start < s.size()) lines.push_back(s.substr(start));
  auto join = [&] {
    std::string out;
    for (const auto& l : lines) out += l;
    s = out;
  };
  switch (Below(5)) {
    case 0:
    case 1:  // a token somewhere
      s.insert(Below(s.size() + 1), kTokens[Below(std::size(kTokens))]);
      break;
    case 2:  // a line repeated many times, or with its key changed each time
      if (!lines.empty()) {
        const std::string line = lines[Below(lines.size())];
        const size_t times = 1 + Below(OneIn(16) ? 20000 : 50);
        std::string block;
        // Stops growing at half of kMaxInput, so even 20000 repeats stay bounded.
        for (size_t k = 0; k < times && block.size() < kMaxInput / 2; ++k) {
          // Half the copies get a numbered key prefix, so distinct keys are produced as well as
          // duplicates.
          block += OneIn(2) ? line : "k" + std::to_string(k) + line;
          // Every copy ends in a newline so the next one starts a line of its own.
          if (!block.empty() && block.back() != '\n') block += '\n';
        }
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(Below(lines.size() + 1)), block);
        join();
      }
      break;
    case 3:  // lines swapped or dropped
      if (lines.size() >= 2) {
        // When i equals j the swap changes nothing.
        const size_t i = Below(lines.size()), j = Below(lines.size());
        if (OneIn(2))
          std::swap(lines[i], lines[j]);
        else
          lines.erase(lines.begin() + static_cast<ptrdiff_t>(i));
        join();
      }
      break;
    default:  // a multi-line value opened and never closed, or closed later
      // Opens a multi-line value with no closing, leaving the reader to find one later or reach
      // the end.
      s.insert(Below(s.size() + 1), OneIn(2) ? "Name = \"\"\"open\n" : "Name = `open\n");
      break;
  }
}

}  // namespace velto::fuzz
