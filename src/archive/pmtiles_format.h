// The bytes of a PMTiles version 3 archive that both the writer and the
// reader need: the 127-byte header, directory entries with their columnar
// varint encoding, and the split of a long directory into a root and leaf
// directories. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pmtiles.h"
#include "util/result.h"

namespace velto::archive::pmtiles {

inline constexpr size_t kHeaderBytes = 127;
// Clients fetch this much first: the header and the whole root directory
// must lie within it.
inline constexpr size_t kRootAreaBytes = 16384;
inline constexpr size_t kMaxRootBytes = kRootAreaBytes - kHeaderBytes;

inline constexpr uint8_t kCompressionNone = 1;
inline constexpr uint8_t kCompressionGzip = 2;
inline constexpr uint8_t kTileTypePng = 2;
inline constexpr uint8_t kTileTypeJpeg = 3;
inline constexpr uint8_t kTileTypeWebp = 4;

// A tile entry (RunLength >= 1: the ids TileId .. TileId + RunLength - 1 all
// hold the bytes at Offset in the tile data) or, with RunLength 0, a leaf
// directory whose first id is TileId, at Offset in the leaf section.
struct Entry {
  uint64_t TileId = 0;
  uint64_t Offset = 0;
  uint32_t Length = 0;
  uint32_t RunLength = 0;

  bool operator==(const Entry&) const = default;
};

std::string EncodeHeader(const PmtilesHeader& header);
// Fails unless `bytes` starts with the magic and version 3.
Result<PmtilesHeader> DecodeHeader(std::string_view bytes);

// The uncompressed encoding of a directory (entries in ascending id order).
std::string EncodeEntries(std::span<const Entry> entries);
// Fails on a truncated or inconsistent directory (no entries, an entry of
// length 0, an id past 2^64, bytes left over).
Result<std::vector<Entry>> DecodeEntries(std::string_view bytes);

struct Directories {
  std::string Root;    // gzip-compressed, at most kMaxRootBytes
  std::string Leaves;  // gzip-compressed leaf directories, back to back
};

// Puts every entry in the root when there are fewer than 16,384 and they
// fit; otherwise cuts them into leaf directories of 4,096 entries (or 1/3500
// of them, when more), 1.2 times larger each try until the root of leaf
// pointers fits, as the reference writers do.
Result<Directories> BuildDirectories(std::span<const Entry> entries);

}  // namespace velto::archive::pmtiles
