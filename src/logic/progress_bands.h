// The one place where a stage's own progress becomes the cut's percent, and
// where the cut's progress records are made.
//
// Each stage owns a band of the overall percent: row sampling 20 to 40,
// the downscale pyramid 40 to 60, final cutting 60 to 80, compression 80 to
// 90, writing an archive 90 to 99. A stage reports `done` of `total` units of its work (pre-tiles
// written, pre-tiles resampled, tiles written, tiles compressed: each
// unit costs about the same within its stage), and the percent is the
// band's start plus the same share of the band, rounded down: a whole
// number, never past the band's end, never down as `done` grows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "logic/cut_hold.h"
#include "logic/stage_context.h"
#include "models/cut_step.h"
#include "models/task_progress.h"
#include "util/time_format.h"

namespace velto::logic {

struct ProgressBand {
  models::CutStep Step = models::CutStep::kNone;  // the step of the records written in the band
  int64_t Start = 0;
  int64_t End = 0;
};

inline constexpr ProgressBand kRowSamplingBand{models::CutStep::kRowSampling, 20, 40};
inline constexpr ProgressBand kDownscaleBand{models::CutStep::kDownscaling, 40, 60};
inline constexpr ProgressBand kFinalCuttingBand{models::CutStep::kCutting, 60, 80};
inline constexpr ProgressBand kCompressionBand{models::CutStep::kCompressing, 80, 90};
// A cut into an archive (MBTiles, PMTiles) writes it after the tiles are
// counted.
inline constexpr ProgressBand kPackingBand{models::CutStep::kPacking, 90, 99};

// The percent after `done` of `total` units (total 0: the band's start).
inline int64_t BandPercent(const ProgressBand& band, int64_t done, int64_t total) {
  if (done <= 0 || total <= 0) return band.Start;
  if (done > total) done = total;
  return band.Start + (band.End - band.Start) * done / total;
}

// The progress records of one cut, written to the task's progress.json.
// Milestones are always written; a stage's reports are written when the
// whole percent moves, when the stage's total is first known, when a stage
// ends, and otherwise at most four times a second, so a poll always finds a
// record under a quarter of a second old without a write per tile. Every
// record carries the stage's done and total, the cut's time used (the
// earlier runs' included, once the cut knows it resumes them) and an
// estimate of the time left. The percent of the
// records never goes down (but for kError, which the front end shows
// without a bar). Any thread.
class CutProgress {
 public:
  CutProgress(int64_t taskId, util::TimePoint start) : taskId_(taskId), start_(start) {}

  // A step without units at `percent`; `tiles` is the tile count known.
  void Milestone(models::CutStep step, int64_t percent, int64_t tiles = 0);
  // Begins a stage's band (a record at its start) and returns the sink its
  // reports go to. One stage at a time.
  ProgressSink& Stage(const ProgressBand& band);
  // The last records of a cut.
  void Stopped();
  void Failed(std::string_view message);
  void Finished(int64_t tiles, models::CutSummary summary);

  int64_t Percent() const;
  // The cut's time used: since the start, plus the earlier runs' time.
  int64_t ElapsedMs() const;
  // The time the earlier runs of a resumed cut spent (its journal keeps
  // it), counted into every record from now on and named in them.
  void SetEarlierMs(int64_t ms);

  // Takes the test hold installed now (cut_hold.h; none outside tests): a
  // report it names waits until `stop` is requested, so that tests can stop
  // a cut in the middle of any stage.
  void HoldFor(std::stop_token stop);

 private:
  class StageSink : public ProgressSink {
   public:
    explicit StageSink(CutProgress& owner) : owner_(owner) {}
    void Report(int64_t done, int64_t total) override { owner_.Report(done, total); }

   private:
    CutProgress& owner_;
  };

  void Report(int64_t done, int64_t total);
  // Writes a record; the caller holds mu_.
  void SaveLocked(models::CutStep step, int64_t percent, int64_t tiles, std::string_view msg,
                  int64_t done, int64_t total, std::optional<models::CutSummary> summary);
  int64_t EtaMsLocked(int64_t percent, int64_t elapsedMs) const;

  const int64_t taskId_;
  const util::TimePoint start_;
  std::atomic<int64_t> earlierMs_{0};
  mutable std::mutex mu_;
  ProgressBand band_{};
  models::CutStep step_ = models::CutStep::kNone;
  int64_t percent_ = 0;
  int64_t savedTotal_ = 0;  // the stage's total in the last record
  std::chrono::steady_clock::time_point lastSave_{};
  StageSink sink_{*this};
  const CutHold* hold_ = nullptr;
  std::stop_token stop_;
};

}  // namespace velto::logic
