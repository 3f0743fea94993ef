// Where a cut mosaic lies on the Earth: its bounds and centre in degrees,
// for the archives' metadata and the preview page.
#pragma once

#include "logic/cut_plan.h"
#include "models/task_config.h"

namespace velto::logic {

struct MosaicBounds {
  double West = 0;
  double South = 0;
  double East = 0;
  double North = 0;
  double CenterLng = 0;
  double CenterLat = 0;
};

// From the mosaic's top-left corner (StartLng, StartLat at OriginalLevel)
// and its size in the plan (AllWidth x AllHeight). What lies past the
// world's edges is cut away: east at 180°, north and south at the Web
// Mercator limit. The centre is the projected centre of the whole mosaic,
// moved inside those bounds when the mosaic runs past an edge.
MosaicBounds MosaicBoundsOf(const models::TaskConfig& settings, const CutPlan& plan);

}  // namespace velto::logic
