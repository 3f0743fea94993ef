// The values a cut fills into the preview page's template: where the
// mosaic lies and how to show it.
#pragma once

#include "logic/cut_plan.h"
#include "models/task_config.h"
#include "net/render_html.h"

namespace velto::logic {

// The template values of a finished cut of `settings` as `plan` measured it.
// minLevel and maxLevel are the lowest and highest levels written (the
// levels of the tiles; with tileSize 512 a Leaflet map shows tile level z
// at its zoom z + 1, zoomOffset -1), tileSize their side, tileUrl the
// tiles' relative address as Leaflet takes it (models/tile_url.h's
// XyzTemplate: "{-y}" for a TMS folder), tileScheme "xyz" or "tms".
net::PreviewValues PreviewValuesFor(const models::TaskConfig& settings, const CutPlan& plan);

}  // namespace velto::logic
