// A second reader of PMTiles version 3 archives for the tests, written from
// the format's published description alone: its own header parsing, varint
// and directory decoding, gzip inflation and tile-id arithmetic, nothing
// shared with src/archive. It walks every directory of an archive, checks
// the rules a conforming file keeps (root within the first 16 KiB, ids
// ascending, lengths above zero, clustered data in id order, the header's
// counts and the file's size) and hands back every addressed tile by z/x/y.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace velto::testing::pmtiles_spec {

// The 127-byte fixed header as Read decodes it; integer codes such as the compressions and tile
// type stay raw, and the E7 fields hold degrees times ten million as signed integers.
struct Header {
  std::string Magic;
  int Version = 0;
  uint64_t RootOffset = 0, RootLength = 0, MetadataOffset = 0, MetadataLength = 0;
  uint64_t LeafOffset = 0, LeafLength = 0, DataOffset = 0, DataLength = 0;
  uint64_t AddressedTiles = 0, TileEntries = 0, TileContents = 0;
  int Clustered = 0, InternalCompression = 0, TileCompression = 0, TileType = 0;
  int MinZoom = 0, MaxZoom = 0;
  int32_t MinLonE7 = 0, MinLatE7 = 0, MaxLonE7 = 0, MaxLatE7 = 0;
  int CenterZoom = 0;
  int32_t CenterLonE7 = 0, CenterLatE7 = 0;
};

// One directory entry: RunLength 0 marks a pointer to a leaf directory, whose Offset and Length
// then lie within the leaf section; otherwise the entry addresses RunLength consecutive ids
// sharing one blob at Offset in the data section.
struct Entry {
  uint64_t TileId = 0, Offset = 0, Length = 0, RunLength = 0;
};

using Zxy = std::tuple<int, uint64_t, uint64_t>;

// Everything Read learned, filled as far as reading got, so a caller checks Problems before
// trusting the rest.
struct Archive {
  Header Head;
  std::string Metadata;              // the JSON text
  std::map<Zxy, std::string> Tiles;  // every addressed tile
  // Counts root entries that point to a leaf, whether or not that leaf could then be read.
  size_t LeafDirectories = 0;
  // Largest RunLength among tile entries; above 1 means consecutive ids share one blob.
  uint64_t LongestRun = 0;
  std::vector<std::string> Problems;  // empty for a conforming file
};

// Z/x/y of a tile id: the level whose range of ids holds it, then the
// Hilbert curve's position to coordinates (the curve drawn from the bottom
// quadrant pair upwards, as the usual d2xy does).
inline Zxy IdToZxy(uint64_t id) {
  // Level z holds 4^z ids and starts where the levels above it end: at 0, 1, 5, 21 and 85 for z =
  // 0 to 4.
  int z = 0;
  uint64_t first = 0;
  while (id >= first + (uint64_t{1} << (2 * z))) {
    first += uint64_t{1} << (2 * z);
    ++z;
  }
  // Example id 11: the level loop stops at z = 2 with first = 5, so t = 6; step s = 1 gives rx =
  // 1, ry = 1, x = y = 1, t = 1; step s = 2 gives rx = 0, ry = 1, y = 3; result 2/1/3.
  uint64_t t = id - first, x = 0, y = 0;
  // Each step uses the two lowest remaining bits of t and adds one bit-plane to x and y, z steps
  // in all.
  for (uint64_t s = 1; s < (uint64_t{1} << z); s *= 2) {
    const uint64_t rx = 1 & (t / 2);
    const uint64_t ry = 1 & (t ^ rx);
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - x;
        y = s - 1 - y;
      }
      std::swap(x, y);
    }
    x += s * rx;
    y += s * ry;
    t /= 4;
  }
  return {z, x, y};
}

namespace detail {

// Reads n bytes from offset at as a little-endian unsigned number; the caller keeps at + n within
// b.
inline uint64_t Le(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(b[at + i])} << (8 * i);
  return v;
}

// Inflates a gzip stream (16 + MAX_WBITS asks zlib for the gzip wrapper) through a 16 KiB buffer;
// true only when the stream ended and no input is left, so trailing bytes and a cut stream both
// fail.
inline bool Inflate(const std::string& in, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int code = Z_OK;
  out.clear();
  // Runs while inflate reports progress; each pass appends what the buffer received before the
  // loop tests the code, so the final piece is kept too.
  while (code == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    code = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return code == Z_STREAM_END && zs.avail_in == 0;
}

// Decodes one varint at at and advances it: seven bits per byte, lowest group first, high bit
// meaning more follows; bytes AC 02 give 0x2C + 2 × 128 = 300. False when the bytes run out or
// after ten bytes without an end.
inline bool Varint(const std::string& b, size_t& at, uint64_t& v) {
  v = 0;
  for (int shift = 0; at < b.size() && shift < 64; shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(b[at++]);
    v |= uint64_t{byte & 0x7fu} << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// Decodes a directory: a count, then four columns of that many varints each, holding id deltas,
// run lengths, lengths and offsets. Compression code 2 is gunzipped first; any other code is taken
// as plain bytes.
inline bool Directory(const std::string& raw, int compression, std::vector<Entry>& out) {
  std::string b;
  if (compression == 2) {
    if (!Inflate(raw, b)) return false;
  } else {
    b = raw;
  }
  size_t at = 0;
  uint64_t n = 0;
  // An empty directory is refused, and each entry takes at least four bytes, so a count above the
  // byte size cannot be honest; the check also bounds the allocation below.
  if (!Varint(b, at, n) || n == 0 || n > b.size()) return false;
  out.assign(n, Entry{});
  uint64_t id = 0, v = 0;
  for (auto& e : out) {
    if (!Varint(b, at, v)) return false;
    // Ids are stored as deltas from the previous entry: deltas 5, 1, 1 give ids 5, 6, 7.
    e.TileId = id += v;
  }
  for (auto& e : out)
    if (!Varint(b, at, e.RunLength)) return false;
  for (auto& e : out)
    if (!Varint(b, at, e.Length)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!Varint(b, at, v)) return false;
    // An offset field of 0 means the blob follows the previous entry's blob directly; any other
    // value is the offset plus one. A 0 on the first entry has nothing to follow, so the directory
    // is refused.
    if (v == 0 && i > 0)
      out[i].Offset = out[i - 1].Offset + out[i - 1].Length;
    else if (v == 0)
      return false;
    else
      out[i].Offset = v - 1;
  }
  // Bytes left over after the last column make the directory invalid as well.
  return at == b.size();
}

}  // namespace detail

// Reads the whole file into memory, decodes the header, the metadata, the root and each leaf it
// points to, gathers tile entries in directory order and checks them together; each broken rule
// adds to Problems instead of stopping, except a short file or an unreadable root, which end the
// read early.
inline Archive Read(const std::string& path) {
  using detail::Le;
  Archive a;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string file = ss.str();
  auto problem = [&](const std::string& p) { a.Problems.push_back(p); };
  auto slice = [&](uint64_t off, uint64_t len, std::string& out) {
    // Written as len > size - off so that off + len cannot wrap around; on failure out keeps its
    // previous content.
    if (off > file.size() || len > file.size() - off) return false;
    out = file.substr(off, len);
    return true;
  };
  // Fewer than the 127 header bytes leave nothing to decode.
  if (file.size() < 127) {
    problem("shorter than a header");
    return a;
  }
  Header& h = a.Head;
  h.Magic = file.substr(0, 7);
  h.Version = static_cast<uint8_t>(file[7]);
  uint64_t* fields[] = {&h.RootOffset, &h.RootLength, &h.MetadataOffset, &h.MetadataLength,
                        &h.LeafOffset, &h.LeafLength, &h.DataOffset, &h.DataLength,
                        &h.AddressedTiles, &h.TileEntries, &h.TileContents};
  // The eleven 64-bit fields lie back to back from byte 8 to byte 95, in the order of fields.
  for (int i = 0; i < 11; ++i) *fields[i] = Le(file, 8 + 8 * i, 8);
  h.Clustered = static_cast<uint8_t>(file[96]);
  h.InternalCompression = static_cast<uint8_t>(file[97]);
  h.TileCompression = static_cast<uint8_t>(file[98]);
  h.TileType = static_cast<uint8_t>(file[99]);
  h.MinZoom = static_cast<uint8_t>(file[100]);
  h.MaxZoom = static_cast<uint8_t>(file[101]);
  h.MinLonE7 = static_cast<int32_t>(Le(file, 102, 4));
  h.MinLatE7 = static_cast<int32_t>(Le(file, 106, 4));
  h.MaxLonE7 = static_cast<int32_t>(Le(file, 110, 4));
  h.MaxLatE7 = static_cast<int32_t>(Le(file, 114, 4));
  h.CenterZoom = static_cast<uint8_t>(file[118]);
  h.CenterLonE7 = static_cast<int32_t>(Le(file, 119, 4));
  h.CenterLatE7 = static_cast<int32_t>(Le(file, 123, 4));
  if (h.Magic != "PMTiles" || h.Version != 3) problem("magic or version");
  if (h.RootOffset + h.RootLength > 16384) problem("root directory past the first 16 KiB");
  // Two layouts are accepted: sections packed right after the 127-byte header, or the header and
  // root together filling the first 16 KiB with the other sections after them.
  const uint64_t plain = 127 + h.RootLength + h.MetadataLength + h.LeafLength + h.DataLength;
  const uint64_t padded = 16384 + h.MetadataLength + h.LeafLength + h.DataLength;
  if (file.size() != plain && file.size() != padded) problem("file size disagrees with the header");

  std::string raw;
  // Metadata with internal compression 2 is inflated; otherwise the raw slice is taken as the
  // text.
  if (!slice(h.MetadataOffset, h.MetadataLength, raw) ||
      !(h.InternalCompression == 2 ? detail::Inflate(raw, a.Metadata) : (a.Metadata = raw, true)))
    problem("metadata unreadable");

  std::vector<Entry> tiles;
  std::vector<Entry> root;
  if (!slice(h.RootOffset, h.RootLength, raw) || !detail::Directory(raw, h.InternalCompression, root)) {
    problem("root directory unreadable");
    return a;
  }
  // Root entries with runs are tiles themselves and kept in order; the others point to leaves
  // whose entries are spliced in at that place.
  for (const Entry& e : root) {
    if (e.Length == 0) problem("entry of length 0");
    if (e.RunLength > 0) {
      tiles.push_back(e);
      continue;
    }
    ++a.LeafDirectories;
    std::vector<Entry> leaf;
    // Leaf offsets count from the start of the leaf section.
    if (!slice(h.LeafOffset + e.Offset, e.Length, raw) ||
        !detail::Directory(raw, h.InternalCompression, leaf)) {
      problem("leaf directory unreadable");
      continue;
    }
    // Directory refuses empty directories, so front() exists here.
    if (leaf.front().TileId != e.TileId) problem("leaf starts elsewhere than its pointer says");
    for (const Entry& t : leaf) {
      // Only one level of leaves is followed; a pointer found inside a leaf is reported and then
      // kept as a tile entry with a run of 0.
      if (t.RunLength == 0) problem("leaf directory below a leaf directory");
      if (t.Length == 0) problem("entry of length 0");
      tiles.push_back(t);
    }
  }

  uint64_t addressed = 0, next = 0;
  std::set<uint64_t> offsets;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Entry& e = tiles[i];
    // Each entry must start past the whole run of the one before: after id 10 with a run of 3, the
    // next id must be at least 13.
    if (i > 0 && e.TileId < tiles[i - 1].TileId + tiles[i - 1].RunLength)
      problem("tile ids not ascending");
    // Offsets here count from the start of the data section.
    if (e.Offset + e.Length > h.DataLength) problem("tile outside the data section");
    // Clustered: a new blob starts where the last one ended, a repeated
    // one points back.
    if (!offsets.contains(e.Offset)) {
      if (h.Clustered && e.Offset != next) problem("clustered data out of id order");
      // next is where the following new blob must begin when the header claims clustered data.
      next = e.Offset + e.Length;
      offsets.insert(e.Offset);
    }
    addressed += e.RunLength;
    a.LongestRun = std::max(a.LongestRun, e.RunLength);
    std::string bytes;
    if (!slice(h.DataOffset + e.Offset, e.Length, bytes)) continue;
    // One blob is stored under every z/x/y its run covers; a blob past the end of the file adds no
    // tiles.
    for (uint64_t k = 0; k < e.RunLength; ++k) a.Tiles[IdToZxy(e.TileId + k)] = bytes;
  }
  // The header's three counts: ids addressed, entries listed, and distinct blobs, counted here by
  // distinct offsets.
  if (addressed != h.AddressedTiles) problem("addressed tiles count");
  if (tiles.size() != h.TileEntries) problem("tile entries count");
  if (offsets.size() != h.TileContents) problem("tile contents count");
  if (!tiles.empty()) {
    // The header's zoom range must match the first id's level and the level of the last id covered
    // by the last run.
    if (std::get<0>(IdToZxy(tiles.front().TileId)) != h.MinZoom) problem("min zoom");
    if (std::get<0>(IdToZxy(tiles.back().TileId + tiles.back().RunLength - 1)) != h.MaxZoom)
      problem("max zoom");
  }
  return a;
}

}  // namespace velto::testing::pmtiles_spec
