// A 128-bit digest of a tile's bytes, by which a writer recognises a tile
// it has already stored without keeping or re-reading the bytes. XXH3's
// 128-bit hash (libxxhash): two different tiles of one archive share a
// digest only by a chance of about one in 2^100 even for millions of
// tiles, and it runs at memory speed, where a cryptographic digest would
// cost seconds on a large cut of uncompressed tiles. Pure function, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace velto::archive {

struct ContentDigest {
  uint64_t High = 0;
  uint64_t Low = 0;

  bool operator==(const ContentDigest&) const = default;
};

ContentDigest DigestOf(std::string_view bytes);

}  // namespace velto::archive

template <>
struct std::hash<velto::archive::ContentDigest> {
  size_t operator()(const velto::archive::ContentDigest& d) const noexcept { return d.Low; }
};
