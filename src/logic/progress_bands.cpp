#include "logic/progress_bands.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "logic/progress.h"
#include "util/environment.h"

namespace velto::logic {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A poll every half second while a cut runs finds what a record at most
// this old says; a record is a few hundred bytes renamed into place.
constexpr auto kMinSaveInterval = std::chrono::milliseconds(250);

}  // namespace

void CutProgress::HoldFor(std::stop_token stop) {
  std::lock_guard lock(mu_);
  stop_ = std::move(stop);
  holdStep_ = util::GetEnv("VELTO_SLICE_TEST_HOLD_STEP").value_or("");
  holdAt_ = 1;
  if (const size_t at = holdStep_.find('@'); at != std::string::npos) {
    const std::string when = holdStep_.substr(at + 1);
    holdAt_ = when == "start" ? 0 : std::atoll(when.c_str());
    holdStep_.resize(at);
  }
}

int64_t CutProgress::ElapsedMs() const {
  return earlierMs_.load() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now() - start_)
                                 .count();
}

void CutProgress::SetEarlierMs(int64_t ms) { earlierMs_.store(std::max<int64_t>(ms, 0)); }

int64_t CutProgress::Percent() const {
  std::lock_guard lock(mu_);
  return percent_;
}

int64_t CutProgress::EtaMsLocked(int64_t percent, int64_t elapsedMs) const {
  return EstimateEtaMs(percent, elapsedMs);
}

void CutProgress::SaveLocked(std::string_view step, int64_t percent, int64_t tiles,
                             std::string_view msg, int64_t done, int64_t total,
                             std::optional<models::CutSummary> summary) {
  models::TaskProgress record;
  record.TaskID = taskId_;
  record.Step = step;
  record.Percent = static_cast<double>(percent);
  record.TileTotal = tiles;
  record.StartTime = start_;
  record.Msg = msg;
  record.Done = done;
  record.Total = total;
  record.ElapsedMs = ElapsedMs();
  record.EtaMs = step == "已完成" ? 0 : step == "error" || step == "已停止" ? -1
                                                                        : EtaMsLocked(percent, record.ElapsedMs);
  record.Summary = std::move(summary);
  record.EarlierMs = earlierMs_.load();
  (void)SaveTaskProgress(std::move(record));
  lastSave_ = SteadyClock::now();
}

void CutProgress::Milestone(std::string_view step, int64_t percent, int64_t tiles) {
  std::lock_guard lock(mu_);
  percent_ = std::max(percent_, percent);
  step_ = step;
  band_ = {};
  SaveLocked(step_, percent_, tiles, "", 0, 0, std::nullopt);
}

ProgressSink& CutProgress::Stage(const ProgressBand& band) {
  std::lock_guard lock(mu_);
  band_ = band;
  step_ = band.Step;
  percent_ = std::max(percent_, band.Start);
  SaveLocked(step_, percent_, 0, "", 0, 0, std::nullopt);
  savedTotal_ = 0;
  return sink_;
}

void CutProgress::Report(int64_t done, int64_t total) {
  bool hold = false;
  {
    std::lock_guard lock(mu_);
    const int64_t percent = std::max(percent_, BandPercent(band_, done, total));
    const bool moved = percent != percent_ || total != savedTotal_;
    percent_ = percent;
    hold = stop_.stop_possible() && holdStep_ == step_ && done >= holdAt_;
    if (moved || hold || done >= total || SteadyClock::now() - lastSave_ >= kMinSaveInterval) {
      SaveLocked(step_, percent_, 0, "", done, total, std::nullopt);
      savedTotal_ = total;
    }
  }
  if (hold) {
    while (!stop_.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void CutProgress::Stopped() {
  std::lock_guard lock(mu_);
  SaveLocked("已停止", percent_, 0, "", 0, 0, std::nullopt);
}

void CutProgress::Failed(std::string_view message) {
  std::lock_guard lock(mu_);
  SaveLocked("error", 0, 0, message, 0, 0, std::nullopt);
}

void CutProgress::Finished(int64_t tiles, models::CutSummary summary) {
  std::lock_guard lock(mu_);
  percent_ = 100;
  SaveLocked("已完成", 100, tiles, "", 0, 0, std::move(summary));
}

}  // namespace velto::logic
