/*
 * Implements the per-cut cache of small encoded tiles. KeyOf digests a tile's RGBA rows together
 * with its size, and Find returns a kept copy and counts the hit. Keep stores new results under
 * the mutex while the byte budget allows.
 */
#include "logic/tile_reuse.h"

#include <string_view>
#include <string>

namespace velto::logic {

archive::ContentDigest TileReuse::KeyOf(const imaging::ConstRasterView& pixels) {
  const size_t rowBytes = static_cast<size_t>(pixels.width()) * 4;
  archive::ContentDigest key;
  // Rows packed without padding are digested in one pass; otherwise each row's width*4 bytes are
  // copied into one buffer first, so row padding never reaches the digest.
  if (pixels.stride() == static_cast<ptrdiff_t>(rowBytes)) {
    key = archive::DigestOf(std::string_view(reinterpret_cast<const char*>(pixels.Row(0)),
                                             rowBytes * static_cast<size_t>(pixels.height())));
  } else {
    std::string packed;
    packed.reserve(rowBytes * static_cast<size_t>(pixels.height()));
    for (int y = 0; y < pixels.height(); ++y)
      packed.append(reinterpret_cast<const char*>(pixels.Row(y)), rowBytes);
    key = archive::DigestOf(packed);
  }
  // The same bytes as a tile of another shape are another tile.
  key.High ^= static_cast<uint64_t>(pixels.width()) << 32 | static_cast<uint32_t>(pixels.height());
  return key;
}

std::optional<EncodedTile> TileReuse::Find(const archive::ContentDigest& key) {
  std::lock_guard lock(mu_);
  auto it = tiles_.find(key);
  if (it == tiles_.end()) return std::nullopt;
  reused_.fetch_add(1, std::memory_order_relaxed);
  return it->second;
}

void TileReuse::Keep(const archive::ContentDigest& key, const EncodedTile& tile) {
  if (tile.Bytes.size() > kReusedTileBytes) return;
  std::lock_guard lock(mu_);
  // A tile that would pass the budget is dropped, but a smaller one later may still fit; a
  // duplicate key adds no bytes.
  if (bytes_ + tile.Bytes.size() > kReuseBudgetBytes) return;
  if (tiles_.try_emplace(key, tile).second) bytes_ += tile.Bytes.size();
}

}  // namespace velto::logic
