/*
 * Encodes and decodes the binary parts of a PMTiles v3 archive: the tile id of z/x/y, the fixed
 * 127-byte little-endian header, and directories stored as columns of varints. It also splits a
 * long entry list into a gzip-compressed root and leaf directories. EncodeEntries and
 * DecodeEntries are inverses for entries in ascending id order. BuildDirectories calls
 * EncodeEntries and GzipCompress repeatedly until the root fits in kMaxRootBytes. No function
 * keeps state between calls.
 */
#include "archive/pmtiles_format.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/gzip.h"

namespace velto::archive {

// Needs 0 <= z <= 31 (a shift by 2 * 32 bits would overflow) and 0 <= x, y < 2^z. Worked for z =
// 1: before = 1, and (0,0), (0,1), (1,1), (1,0) get ids 1, 2, 3, 4. At z = 0 the loop never runs
// and 0/0/0 gets id 0.
uint64_t PmtilesTileId(int z, int64_t x, int64_t y) {
  // Every tile of the levels above comes first: (4^z - 1) / 3 of them.
  const uint64_t before = ((uint64_t{1} << (2 * z)) - 1) / 3;
  const uint64_t n = uint64_t{1} << z;
  uint64_t ux = static_cast<uint64_t>(x);
  uint64_t uy = static_cast<uint64_t>(y);
  uint64_t d = 0;
  // s walks the bits of x and y from the top. Each level adds the quadrant's index times the s * s
  // ids that every quadrant of that size holds.
  for (uint64_t s = n / 2; s > 0; s /= 2) {
    const uint64_t rx = (ux & s) != 0 ? 1 : 0;
    const uint64_t ry = (uy & s) != 0 ? 1 : 0;
    // Maps the quadrant (rx, ry) to its place on the curve: (0,0) gives 0, (0,1) gives 1, (1,1)
    // gives 2, (1,0) gives 3.
    d += s * s * ((3 * rx) ^ ry);
    // Turn the quadrant so that the next level's curve runs the same way.
    if (ry == 0) {
      if (rx == 1) {
        ux = n - 1 - ux;
        uy = n - 1 - uy;
      }
      std::swap(ux, uy);
    }
  }
  return before + d;
}

namespace pmtiles {

namespace {

// Only the seven letters are written and compared; the terminating NUL is never part of the
// header.
constexpr char kMagic[] = "PMTiles";
constexpr uint8_t kVersion = 3;
// Below this many entries a directory may stay whole in the root.
constexpr size_t kMaxRootEntries = 16384;
// A leaf directory holds at least this many entries.
constexpr size_t kMinLeafEntries = 4096;
// For very large tile sets, the entries are spread over about this many leaves.
constexpr double kLeavesAimed = 3500;
// Factor by which the entries per leaf grow on each try whose root was still too large.
constexpr double kLeafGrowth = 1.2;

// Appends the low `bytes` bytes, least significant first: 0x0102 with 2 bytes gives 02 01.
void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

// Reads from the highest byte down so that each shift moves the earlier bytes up. There is no
// bounds check: at + bytes must lie within `in`.
uint64_t GetLe(std::string_view in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(in[at + i]);
  return value;
}

// The four bytes are reinterpreted as two's complement, so negative coordinates written by
// EncodeHeader come back unchanged.
int32_t GetLe32Signed(std::string_view in, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(GetLe(in, at, 4)));
}

// Writes seven bits per byte, low bits first, and sets the top bit on every byte but the last: 300
// becomes 0xAC 0x02.
void PutVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// A cursor over one buffer. Next fails on truncated input or on a value wider than 64 bits; after
// a failure the cursor has already moved.
class VarintReader {
 public:
  explicit VarintReader(std::string_view in) : in_(in) {}
  bool Next(uint64_t& value) {
    value = 0;
    // Shifts 0, 7, ..., 63 allow at most ten bytes.
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == in_.size()) return false;
      const uint8_t byte = static_cast<uint8_t>(in_[at_++]);
      // The tenth byte may carry only the top bit of 64.
      if (shift == 63 && byte > 1) return false;
      value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    // Ten bytes that all had the continuation bit set.
    return false;
  }
  size_t left() const { return in_.size() - at_; }

 private:
  std::string_view in_;
  size_t at_ = 0;
};

// RunLength 0 marks the entry as a leaf pointer. Length is 32 bits, so a compressed leaf of 2^32
// bytes or more fails here.
Result<Entry> LeafPointer(uint64_t firstId, size_t offset, size_t length) {
  if (length > std::numeric_limits<uint32_t>::max()) return Fail("叶目录过大");
  return Entry{firstId, offset, static_cast<uint32_t>(length), 0};
}

}  // namespace

// Layout: magic at 0..6, version at 7, eleven 64-bit fields at 8..95, six single bytes at 96..101,
// bounds at 102..117, centre zoom at 118, centre at 119..126. That is 127 bytes, matching the
// fixed offsets in DecodeHeader.
std::string EncodeHeader(const PmtilesHeader& h) {
  std::string out(kMagic, 7);
  PutLe(out, kVersion, 1);
  for (uint64_t v : {h.RootOffset, h.RootLength, h.MetadataOffset, h.MetadataLength, h.LeafOffset,
                     h.LeafLength, h.DataOffset, h.DataLength, h.AddressedTiles, h.TileEntries,
                     h.TileContents})
    PutLe(out, v, 8);
  for (uint8_t v : {uint8_t{h.Clustered ? uint8_t{1} : uint8_t{0}}, h.InternalCompression,
                    h.TileCompression, h.TileType, h.MinZoom, h.MaxZoom})
    PutLe(out, v, 1);
  // A negative E7 value is cast to uint32 and keeps its two's-complement bits.
  for (int32_t v : {h.MinLonE7, h.MinLatE7, h.MaxLonE7, h.MaxLatE7})
    PutLe(out, static_cast<uint32_t>(v), 4);
  PutLe(out, h.CenterZoom, 1);
  PutLe(out, static_cast<uint32_t>(h.CenterLonE7), 4);
  PutLe(out, static_cast<uint32_t>(h.CenterLatE7), 4);
  return out;
}

// The size check comes first, so every fixed-offset read below stays inside `in`. The offsets and
// lengths read here are not checked against the file; that happens when the reader reads them.
Result<PmtilesHeader> DecodeHeader(std::string_view in) {
  if (in.size() < kHeaderBytes || in.substr(0, 7) != std::string_view(kMagic, 7))
    return Fail("不是 PMTiles 文件");
  if (static_cast<uint8_t>(in[7]) != kVersion)
    return Fail("不支持的 PMTiles 版本 " + std::to_string(static_cast<uint8_t>(in[7])));
  PmtilesHeader h;
  uint64_t* fields[] = {&h.RootOffset,   &h.RootLength,  &h.MetadataOffset, &h.MetadataLength,
                        &h.LeafOffset,   &h.LeafLength,  &h.DataOffset,     &h.DataLength,
                        &h.AddressedTiles, &h.TileEntries, &h.TileContents};
  size_t at = 8;
  for (uint64_t* field : fields) {
    *field = GetLe(in, at, 8);
    at += 8;
  }
  // Only the byte 1 counts as clustered; any other value reads as false.
  h.Clustered = in[96] == 1;
  h.InternalCompression = static_cast<uint8_t>(in[97]);
  h.TileCompression = static_cast<uint8_t>(in[98]);
  h.TileType = static_cast<uint8_t>(in[99]);
  h.MinZoom = static_cast<uint8_t>(in[100]);
  h.MaxZoom = static_cast<uint8_t>(in[101]);
  h.MinLonE7 = GetLe32Signed(in, 102);
  h.MinLatE7 = GetLe32Signed(in, 106);
  h.MaxLonE7 = GetLe32Signed(in, 110);
  h.MaxLatE7 = GetLe32Signed(in, 114);
  h.CenterZoom = static_cast<uint8_t>(in[118]);
  h.CenterLonE7 = GetLe32Signed(in, 119);
  h.CenterLatE7 = GetLe32Signed(in, 123);
  return h;
}

// Writes the count, then the id deltas, then all run lengths, all lengths and all offsets, each as
// a separate column. Ids 5, 7, 10 become deltas 5, 2, 3. The deltas are unsigned, so the entries
// must be in ascending id order.
std::string EncodeEntries(std::span<const Entry> entries) {
  std::string out;
  out.reserve(entries.size() * 4 + 8);
  PutVarint(out, entries.size());
  uint64_t lastId = 0;
  for (const Entry& e : entries) {
    PutVarint(out, e.TileId - lastId);
    lastId = e.TileId;
  }
  for (const Entry& e : entries) PutVarint(out, e.RunLength);
  for (const Entry& e : entries) PutVarint(out, e.Length);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // 0 says "right after the previous entry", which clustered data
    // almost always is.
    const bool follows = i > 0 && e.Offset == entries[i - 1].Offset + entries[i - 1].Length;
    // Offsets are stored plus one so that 0 is free as the "follows" marker. Entries at offset 0
    // (length 10) and offset 10 are written as 1 and 0.
    PutVarint(out, follows ? 0 : e.Offset + 1);
  }
  return out;
}

// Reverses EncodeEntries and checks every column. Any truncated varint fails the whole directory.
Result<std::vector<Entry>> DecodeEntries(std::string_view in) {
  VarintReader reader(in);
  uint64_t count = 0;
  if (!reader.Next(count)) return Fail("目录数据不完整");
  if (count == 0) return Fail("目录为空");
  // Every entry takes four varints of at least a byte each.
  if (count > reader.left() / 4) return Fail("目录数据不完整");
  std::vector<Entry> entries(count);
  uint64_t id = 0;
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!reader.Next(value)) return Fail("目录数据不完整");
    // A zero delta after the first entry would repeat an id. The first id may be 0, the tile
    // 0/0/0.
    if (i > 0 && value == 0) return Fail("目录中的瓦片编号未递增");
    if (value > std::numeric_limits<uint64_t>::max() - id) return Fail("目录中的瓦片编号溢出");
    id += value;
    entries[i].TileId = id;
  }
  for (Entry& e : entries) {
    if (!reader.Next(value)) return Fail("目录数据不完整");
    // A run length of 0 is accepted here, because that value marks a leaf pointer.
    if (value > std::numeric_limits<uint32_t>::max()) return Fail("目录中的重复次数过大");
    e.RunLength = static_cast<uint32_t>(value);
  }
  for (Entry& e : entries) {
    if (!reader.Next(value)) return Fail("目录数据不完整");
    if (value == 0 || value > std::numeric_limits<uint32_t>::max())
      return Fail("目录中的长度无效");
    e.Length = static_cast<uint32_t>(value);
  }
  for (size_t i = 0; i < count; ++i) {
    if (!reader.Next(value)) return Fail("目录数据不完整");
    if (value == 0) {
      if (i == 0) return Fail("目录中的偏移无效");
      // A 0 offset means the entry begins right after the previous one. It is refused for the
      // first entry, which has no previous one.
      entries[i].Offset = entries[i - 1].Offset + entries[i - 1].Length;
    } else {
      entries[i].Offset = value - 1;
    }
  }
  if (reader.left() != 0) return Fail("目录后有多余数据");
  return entries;
}

// First tries one root holding every entry. Otherwise leaves get max(4096, n / 3500) entries each.
// For example, n = 1,000,000 gives 4096 per leaf and 245 leaves. Each retry grows the leaf size by
// 1.2 and recompresses every leaf.
Result<Directories> BuildDirectories(std::span<const Entry> entries) {
  if (entries.empty()) return Fail("目录为空");
  Directories out;
  if (entries.size() < kMaxRootEntries) {
    auto root = GzipCompress(EncodeEntries(entries));
    if (!root) return Fail(root.error());
    if (root->size() <= kMaxRootBytes) {
      out.Root = std::move(*root);
      return out;
    }
  }
  double leafEntries =
      std::max(static_cast<double>(kMinLeafEntries), static_cast<double>(entries.size()) / kLeavesAimed);
  for (;;) {
    // Truncated toward zero: 4096 * 1.2 gives 4915.
    const size_t perLeaf = static_cast<size_t>(leafEntries);
    std::vector<Entry> pointers;
    // Drops the leaves of a previous try whose root was too large.
    out.Leaves.clear();
    for (size_t first = 0; first < entries.size(); first += perLeaf) {
      auto leaf = GzipCompress(EncodeEntries(entries.subspan(first, std::min(perLeaf, entries.size() - first))));
      if (!leaf) return Fail(leaf.error());
      // The leaf's offset is its position within the leaf section, not within the file; the reader
      // adds LeafOffset.
      auto pointer = LeafPointer(entries[first].TileId, out.Leaves.size(), leaf->size());
      if (!pointer) return Fail(pointer.error());
      pointers.push_back(*pointer);
      out.Leaves += *leaf;
    }
    auto root = GzipCompress(EncodeEntries(pointers));
    if (!root) return Fail(root.error());
    if (root->size() <= kMaxRootBytes) {
      out.Root = std::move(*root);
      return out;
    }
    leafEntries *= kLeafGrowth;
  }
}

}  // namespace pmtiles
}  // namespace velto::archive
