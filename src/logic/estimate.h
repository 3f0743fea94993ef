// An estimate of a cut before it runs: for every level it writes and in
// all, how many tiles, about how many bytes in the map's encoding and about
// how long on this machine.
//
// Tiles are counted exactly: the source grid's headers give the mosaic's
// size, the level table and the tile grid follow as the cut lays them out,
// and level_coverage.h says which tiles hold a visible pixel (the cut
// writes no fully transparent tile). Bytes and time come from a sample: a
// few windows of the source pieces spread over the mosaic are decoded,
// halved with the pyramid's resampler for the lower levels, cut into tiles
// and encoded the map's way (EncodeTile); the mean size of an opaque
// sample tile of a level stands for the level's opaque tiles, and each
// kind of tile at the mosaic's edge is encoded once with its own alpha.
// The time adds the cut's stages (decoding every piece, writing and
// reading the cache, halving every pre-tile, encoding and storing every
// tile), each at the rate measured on the sample, over the threads the cut
// uses. Pieces with transparent pixels of their own give fewer tiles than
// counted.
//
// Nothing is written: no cache, no output, no log. The sample is bounded
// (a few megapixels decoded, a few dozen tiles encoded), so an estimate
// takes a second or two whatever the mosaic. Runs on the caller's thread
// and the worker pool's; any number of estimates may run at once.
#pragma once

#include <cstdint>
#include <vector>

#include "models/cut_estimate.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// The estimate of cutting the map `settings` (as stored, or as the command
// line would save it). Fails with validation's messages for a source folder
// a cut would refuse, or with the decoder's or encoder's error for a piece
// or a tile of the sample.
Result<models::CutEstimate> EstimateCut(const models::TaskConfig& settings);

}  // namespace velto::logic
