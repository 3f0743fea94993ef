// Final tiles of the top level cut straight from the decoded bands of a
// mosaic of one image, while the image is still being decoded.
//
// A scanned map is usually one big image. Its rows come in order, so the
// top level's tiles (three quarters of all tiles) can be cut as soon as
// the rows under them have arrived, on the core the decoder leaves free,
// instead of writing the top level's pre-tiles to the cache and reading
// them back after sampling. The tiles are the very bytes final cutting
// makes from the pre-tiles (final_tiles.h): the same placement on the
// level's grid, the same tiles left out, and the colour of pixels that lie
// in a pre-tile cut short by the image's right or bottom edge quantised
// the way that pre-tile's canvas quantises it.
//
// Used only where nothing else would read the top level's pre-tiles (see
// CutsTopLevelWhileSampling); then row sampling does not write them.
//
// Threads: Add and Finish from one thread at a time (the band writer);
// tiles go to the cut's sink from that thread.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/raster.h"
#include "logic/cut_journal.h"
#include "logic/stage_context.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// Whether a cut may make its top level's tiles while sampling: a mosaic of
// one image, the plan allowing it (CutPlan::TilesWhileSampling), the top
// level among the levels written and cut from its own pre-tiles, no other
// level cut from them, and the top level not already cut by an earlier run.
bool CutsTopLevelWhileSampling(const StageContext& ctx);

class BandTileCutter {
 public:
  // For the top level `top` (its pre-tile grid) of an image of
  // width x height pixels. Fails like final cutting's layout does.
  static Result<std::unique_ptr<BandTileCutter>> Create(const StageContext& ctx,
                                                        const models::PreTilesInfo& top,
                                                        int64_t width, int64_t height);
  ~BandTileCutter();

  // The image's rows [y0, y0 + band.height()), the bands in order from row
  // 0 without gaps. Cuts every tile whose rows are now all known. Fails
  // with the first failed tile's error ("切片 <z>/<x>_<y>.<ext> 失败: ...").
  Status Add(int64_t y0, const imaging::ConstRasterView& band);

  // After the last band: the tiles written and their digest, as the
  // journal records a level cut. Fails if rows are missing.
  Result<CutJournal::LevelMark> Finish();

 private:
  class Impl;
  explicit BandTileCutter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::logic
