/*
 * Writes a CutEstimate as ordered JSON, which keeps keys in insertion order: the totals come
 * first, then one object per level in the order the vector holds them.
 */
#include "models/cut_estimate.h"

namespace velto::models {

nlohmann::ordered_json ToJson(const CutEstimate& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["tiles"] = v.Tiles;
  j["bytes"] = v.Bytes;
  j["seconds"] = v.Seconds;
  j["sampleTiles"] = v.SampleTiles;
  nlohmann::ordered_json levels = nlohmann::ordered_json::array();
  for (const LevelEstimate& l : v.Levels) {
    levels.push_back({{"level", l.Level},
                      {"tileSize", l.TileSize},
                      {"tiles", l.Tiles},
                      {"bytes", l.Bytes},
                      {"seconds", l.Seconds}});
  }
  j["levels"] = std::move(levels);
  return j;
}

}  // namespace velto::models
