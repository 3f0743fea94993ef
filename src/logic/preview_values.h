// The values a cut fills into the preview page's template: where the
// mosaic lies and how to show it.
#pragma once

#include "logic/cut_plan.h"
#include "models/task_config.h"
#include "net/render_html.h"

namespace velto::logic {

// The template values of a finished cut of `settings` as `plan` measured it.
net::PreviewValues PreviewValuesFor(const models::TaskConfig& settings, const CutPlan& plan);

}  // namespace velto::logic
