#include "logic/progress_bands.h"

#include <algorithm>

#include "logic/progress.h"

namespace velto::logic {

void BandProgress::Report(int64_t done, int64_t total) {
  std::lock_guard lock(mu_);
  last_ = std::max(last_, BandPercent(band_, done, total));
  models::TaskConfig task;
  task.Id = taskId_;
  (void)SaveTaskProgressToDisk(band_.Step, startTime_, 0, "", static_cast<double>(last_), task);
}

}  // namespace velto::logic
