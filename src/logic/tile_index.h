// The tiles a sink holds, by address, with the totals of each level kept
// as tiles come and go: the record behind a sink's count and summary. Not
// thread-safe; the sinks lock around it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "logic/tile_sink.h"

namespace velto::logic {

class TileIndex {
 public:
  struct Entry {
    uint64_t Offset = 0;  // where an archive sink's store holds the bytes
    uint32_t Bytes = 0;
    TileKind Kind = TileKind::kPng;
  };

  // Levels up to 28 (tiles below 2^29 on each side): far past any level a
  // map can have (22).
  static bool Fits(const TileAddress& at) {
    return at.Z >= 0 && at.Z < 29 && at.X >= 0 && at.Y >= 0 && at.X < (int64_t{1} << 29) &&
           at.Y < (int64_t{1} << 29);
  }

  // Adds or replaces the tile at `at` (Fits(at) must hold).
  void Put(const TileAddress& at, const Entry& entry) {
    auto [it, added] = entries_.try_emplace(Key(at), entry);
    SinkLevel& level = levels_[at.Z];
    if (!added) {
      level.Tiles -= 1;
      level.Bytes -= it->second.Bytes;
      level.Kinds[static_cast<size_t>(it->second.Kind)] -= 1;
      it->second = entry;
    }
    level.Tiles += 1;
    level.Bytes += entry.Bytes;
    level.Kinds[static_cast<size_t>(entry.Kind)] += 1;
  }

  std::vector<HeldTile> Held(int64_t z) const {
    std::vector<HeldTile> out;
    for (const auto& [key, entry] : entries_) {
      const TileAddress at = AddressOf(key);
      if (at.Z == z) out.push_back({at.X, at.Y, entry.Bytes});
    }
    return out;
  }

  SinkRecord Record() const {
    SinkRecord record;
    for (const auto& [z, level] : levels_) {
      if (level.Tiles == 0) continue;
      record.Levels[z] = level;
      record.Tiles += level.Tiles;
      record.Bytes += level.Bytes;
    }
    return record;
  }

  template <class Visit>
  void ForEach(Visit visit) const {
    for (const auto& [key, entry] : entries_) visit(AddressOf(key), entry);
  }

  const Entry* Find(const TileAddress& at) const {
    auto it = entries_.find(Key(at));
    return it == entries_.end() ? nullptr : &it->second;
  }

  void Clear() {
    entries_.clear();
    levels_.clear();
  }

 private:
  static uint64_t Key(const TileAddress& at) {
    return (static_cast<uint64_t>(at.Z) << 58) | (static_cast<uint64_t>(at.X) << 29) |
           static_cast<uint64_t>(at.Y);
  }
  static TileAddress AddressOf(uint64_t key) {
    const uint64_t mask = (uint64_t{1} << 29) - 1;
    return {static_cast<int64_t>(key >> 58), static_cast<int64_t>((key >> 29) & mask),
            static_cast<int64_t>(key & mask)};
  }

  std::unordered_map<uint64_t, Entry> entries_;
  std::unordered_map<int64_t, SinkLevel> levels_;
};

}  // namespace velto::logic
