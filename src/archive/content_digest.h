// A 128-bit digest of a tile's bytes, by which a writer recognises a tile
// it has already stored without keeping or re-reading the bytes. Taken
// from SHA-256 (GLib's), so that two different tiles of one archive share a
// digest only by a chance nobody will see, whatever the images hold. Pure
// function, any thread.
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
