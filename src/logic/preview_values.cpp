#include "logic/preview_values.h"

#include <string>

#include "util/geo.h"

namespace velto::logic {

net::PreviewValues PreviewValuesFor(const models::TaskConfig& settings, const CutPlan& plan) {
  util::LngLat center = util::CalculateImageCenter(plan.AllWidth, plan.AllHeight,
                                                   settings.OriginalLevel, settings.StartLng,
                                                   settings.StartLat);
  const std::string& system = settings.CoordinateSystem;
  std::string coord_type = (system == "wgs84" || system == "cgcs2000") ? "gps84" : system;
  return net::PreviewValues{
      {"centerLng", center.Lng},
      {"centerLat", center.Lat},
      {"minLevel", plan.MinLevel},
      {"maxLevel", settings.OriginalLevel},
      {"corrdType", coord_type},
      {"OriginalCoordinateSystem", system},
  };
}

}  // namespace velto::logic
