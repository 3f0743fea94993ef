/*
 * Places the mosaic on the Earth. Its top-left corner at OriginalLevel is projected to world
 * pixels, and AllWidth x AllHeight is added to find the far (south-east) corner. Both corners are
 * clamped to ±180° longitude and the tile latitude limit.
 */
#include "logic/mosaic_bounds.h"

#include <algorithm>

#include "task/settings_check.h"
#include "util/geo.h"

namespace velto::logic {

MosaicBounds MosaicBoundsOf(const models::TaskConfig& settings, const CutPlan& plan) {
  const int64_t z = settings.OriginalLevel;
  const util::WorldPixel corner = util::LngLatToPixel(z, settings.StartLng, settings.StartLat);
  // Pixel y grows southward, so this corner's latitude becomes South.
  const util::LngLat far = util::PixelToLngLat(z, corner.X + static_cast<double>(plan.AllWidth),
                                               corner.Y + static_cast<double>(plan.AllHeight));
  const double limit = task::kMaxTileLatitude;
  MosaicBounds b;
  b.West = std::clamp(settings.StartLng, -180.0, 180.0);
  b.North = std::clamp(settings.StartLat, -limit, limit);
  b.East = std::clamp(far.Lng, -180.0, 180.0);
  b.South = std::clamp(far.Lat, -limit, limit);
  const util::LngLat center = util::CalculateImageCenter(plan.AllWidth, plan.AllHeight, z,
                                                         settings.StartLng, settings.StartLat);
  // A mosaic cut off at the world's edge is centred on what remains.
  b.CenterLng = std::clamp(center.Lng, b.West, b.East);
  // For example, a centre north of the clamped North is pulled down to North.
  b.CenterLat = std::clamp(center.Lat, b.South, b.North);
  return b;
}

}  // namespace velto::logic
