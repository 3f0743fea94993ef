/*
 * Turns each stage's reported units into the cut's overall percent and writes every progress
 * record through SaveTaskProgress. Milestone and Stage set the current step and raise the percent.
 * Stage also returns sink_, whose Report calls back into CutProgress::Report. All writes go
 * through SaveLocked under mu_, which stamps the time used, an estimate of the time left and
 * lastSave_. Report reads lastSave_ and savedTotal_ to decide whether a write is due. Stopped,
 * Failed and Finished write the closing record.
 */
#include "logic/progress_bands.h"

#include <algorithm>
#include <thread>

#include "logic/progress.h"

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
  // Set under mu_ because Report reads stop_ and hold_ under the same lock.
  hold_ = InstalledCutHold();
}

int64_t CutProgress::ElapsedMs() const {
  // Needs no lock: SaveLocked calls this while holding the non-recursive mu_, so earlierMs_ is an
  // atomic rather than a field guarded by mu_.
  return earlierMs_.load() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now() - start_)
                                 .count();
}

// A negative time from the journal counts as none, e.g. -5 is stored as 0.
void CutProgress::SetEarlierMs(int64_t ms) { earlierMs_.store(std::max<int64_t>(ms, 0)); }

int64_t CutProgress::Percent() const {
  std::lock_guard lock(mu_);
  return percent_;
}

int64_t CutProgress::EtaMsLocked(int64_t percent, int64_t elapsedMs) const {
  return EstimateEtaMs(percent, elapsedMs);
}

void CutProgress::SaveLocked(models::CutStep step, int64_t percent, int64_t tiles,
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
  using models::CutStep;
  // A finished cut has 0 left, and a failed or stopped one -1. Any other step asks EstimateEtaMs
  // from the percent and the time used so far.
  record.EtaMs = step == CutStep::kDone                                 ? 0
                 : step == CutStep::kError || step == CutStep::kStopped ? -1
                                                                        : EtaMsLocked(percent, record.ElapsedMs);
  record.Summary = std::move(summary);
  record.EarlierMs = earlierMs_.load();
  (void)SaveTaskProgress(std::move(record));
  lastSave_ = SteadyClock::now();
}

void CutProgress::Milestone(models::CutStep step, int64_t percent, int64_t tiles) {
  std::lock_guard lock(mu_);
  // The percent only rises: with percent_ at 45, a milestone at 40 still records 45. Clearing
  // band_ makes later reports yield 0 from BandPercent, which the max in Report then ignores.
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
  // Cleared after the stage's opening record, so the first report carrying a total differs from it
  // and is written.
  savedTotal_ = 0;
  return sink_;
}

void CutProgress::Report(int64_t done, int64_t total) {
  bool hold = false;
  {
    std::lock_guard lock(mu_);
    // With the band 60 to 80 and 3 of 10 done: 60 + 20 * 3 / 10 = 66.
    const int64_t percent = std::max(percent_, BandPercent(band_, done, total));
    const bool moved = percent != percent_ || total != savedTotal_;
    percent_ = percent;
    hold = stop_.stop_possible() && hold_ != nullptr && hold_->ShouldHold(step_, done);
    // Writes when the percent or total changed, before a hold, at the stage's end, or once
    // kMinSaveInterval has passed since the last write.
    if (moved || hold || done >= total || SteadyClock::now() - lastSave_ >= kMinSaveInterval) {
      SaveLocked(step_, percent_, 0, "", done, total, std::nullopt);
      savedTotal_ = total;
    }
  }
  // Waits after mu_ is released, so Stopped and Percent on other threads are not blocked by the
  // hold.
  if (hold) {
    while (!stop_.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void CutProgress::Stopped() {
  std::lock_guard lock(mu_);
  SaveLocked(models::CutStep::kStopped, percent_, 0, "", 0, 0, std::nullopt);
}

void CutProgress::Failed(std::string_view message) {
  std::lock_guard lock(mu_);
  // Records percent 0 with the message; SaveLocked then gives an EtaMs of -1.
  SaveLocked(models::CutStep::kError, 0, 0, message, 0, 0, std::nullopt);
}

void CutProgress::Finished(int64_t tiles, models::CutSummary summary) {
  std::lock_guard lock(mu_);
  // Sets percent_ as well, so Percent() reads 100 after the last record.
  percent_ = 100;
  SaveLocked(models::CutStep::kDone, 100, tiles, "", 0, 0, std::move(summary));
}

}  // namespace velto::logic
