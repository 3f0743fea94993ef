// The encoded tiles of one cut kept by their pixels, so that a tile whose
// pixels already appeared (open sea, a plain fill, the same edge twice) is
// taken from the earlier result instead of being quantised again.
//
// A tile is known by a 128-bit digest of its pixels and size
// (archive::DigestOf, XXH3-128): two different tiles share one only by a
// chance of about one in 2^100. Only small results are kept, at most
// kReusedTileBytes each and kReuseBudgetBytes in all: tiles that repeat are
// those of few colours, which encode to a few hundred bytes, while a tile
// of a photograph is tens of KiB and never seen twice. Once the budget is
// spent nothing more is kept; what is kept stays. The memory is bounded by
// the budget and the bookkeeping of its entries.
//
// The encoding depends only on the pixels, so a reused tile is the very
// bytes encoding it again would give.
//
// Threads: any number of Find and Keep calls may run at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "archive/content_digest.h"
#include "imaging/raster.h"
#include "logic/tile_encoding.h"

namespace velto::logic {

inline constexpr size_t kReusedTileBytes = 4096;
inline constexpr size_t kReuseBudgetBytes = size_t{8} << 20;

class TileReuse {
 public:
  // The key of a tile's pixels.
  static archive::ContentDigest KeyOf(const imaging::ConstRasterView& pixels);

  // The tile kept under `key`, if any (counted as a reuse).
  std::optional<EncodedTile> Find(const archive::ContentDigest& key);
  // Keeps `tile` under `key` when it is small enough and the budget allows.
  void Keep(const archive::ContentDigest& key, const EncodedTile& tile);

  // How many times Find gave a tile.
  int64_t Reused() const { return reused_.load(std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  std::unordered_map<archive::ContentDigest, EncodedTile> tiles_;
  size_t bytes_ = 0;
  std::atomic<int64_t> reused_{0};
};

}  // namespace velto::logic
