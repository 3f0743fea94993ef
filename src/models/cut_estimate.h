// What a cut is expected to make and take, before it runs (logic/estimate.h):
// answered by EstimateCut, printed by `velto-slice cut … --dry-run`. JSON
// keys: tiles, bytes, seconds, sampleTiles, levels (level, tileSize, tiles,
// bytes, seconds; highest level first). Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace velto::models {

struct LevelEstimate {
  int64_t Level = 0;
  int64_t TileSize = 0;  // side of the level's tiles in pixels
  int64_t Tiles = 0;     // tiles written (those with a visible pixel)
  int64_t Bytes = 0;     // their encoded size in all
  double Seconds = 0;    // the work only this level needs

  bool operator==(const LevelEstimate&) const = default;
};

struct CutEstimate {
  int64_t Tiles = 0;
  int64_t Bytes = 0;
  double Seconds = 0;  // the whole cut, the levels' work and what all share
  int64_t SampleTiles = 0;  // tiles encoded for the estimate
  std::vector<LevelEstimate> Levels;

  bool operator==(const CutEstimate&) const = default;
};

// The JSON form, keys as above; seconds with their fraction.
nlohmann::ordered_json ToJson(const CutEstimate& v);

}  // namespace velto::models
