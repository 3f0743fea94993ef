// The pyramid builder: the one way the levels below a level of the cache
// are made, each pre-tile of level L-1 from the 2 x 2 block of level L.
//
// Takes: the pre-tiles of one level (the source), in any order, from any
// number of threads. Row sampling hands it each top-level pre-tile as it is
// written, when it has a core to spare; the downscale stage reads back from
// the cache the level above whatever is still to make (a mosaic whose
// images kept every core busy, a resumed cut, a level to build again). Each
// pre-tile is halved at once (ResizeImage, on the caller's thread) and only
// the half is kept, for its quarter of the pre-tile below.
//
// Produces: every level below the source down to a lowest one, as the
// cache's pre-tile files. A pre-tile of the level below is written the
// moment its last quarter arrives (quarters beyond the grid stay
// transparent), and its own half goes on to the next level the same way.
// Fed row after row, a strip of the level below is written as the second of
// its two rows above comes in, and what is held is the halves of about one
// strip per level.
//
// Resuming: nothing is kept but the pre-tile files. The owner hears of each
// level once all its pre-tiles are written (top down, one after the other)
// and records it in the journal; a cut stopped part way builds the levels
// not recorded again, fed from the level above them in the cache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/raster.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// Resamples `image` to width x height with the Lanczos-3 filter, the
// result kept as an 8-bit premultiplied image would hold it: the halving
// of every level.
Result<imaging::Raster> ResizeImage(imaging::ConstRasterView image, int width, int height);

struct PyramidShape {
  std::string CacheDir;
  int PreTileSize = 0;          // the side of every pre-tile; at least 2
  models::PreTilesInfo Source;  // the level taken and its grid
  int64_t Lowest = 0;           // the lowest level made, below Source.Level
};

class PyramidBuilder {
 public:
  struct Events {
    // A pre-tile below the source was written (any thread). May be empty.
    std::function<void()> PreTileWritten;
    // Every pre-tile of a level is written; levels come top down, one call
    // at a time. May be empty.
    std::function<void(const models::PreTilesInfo& level)> LevelDone;
  };

  // With `ownWorker` the pre-tiles of the level below the source are put
  // together, written and carried further down on a worker of the
  // builder's own, in the order they fill, so that the thread feeding the
  // builder only halves (Add is then called from one thread at a time);
  // otherwise on the thread whose pre-tile filled them.
  PyramidBuilder(PyramidShape shape, Events events, bool ownWorker);
  ~PyramidBuilder();  // finishes the worker's queue and joins it
  PyramidBuilder(const PyramidBuilder&) = delete;
  PyramidBuilder& operator=(const PyramidBuilder&) = delete;

  // The grids of the levels made, top down (Level, MaxRow, MaxCol).
  const std::vector<models::PreTilesInfo>& Levels() const;

  // Takes pre-tile (row, col) of the source level (from 1). Fails with
  // the first error of the builder so far (a pre-tile that could not be
  // written, its folder made or its half resampled), which is also every
  // later call's answer.
  Status Add(int64_t row, int64_t col, const imaging::ConstRasterView& preTile);

  // Waits for the worker's queue; the builder's first error, if any.
  Status Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::logic
