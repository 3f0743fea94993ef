// The one place where a stage's own progress becomes the cut's percent.
//
// Each stage owns a band of the overall percent: row sampling from 20,
// the downscale pyramid from 40, final cutting 60 to 80, compression 80 to
// 90; the job writes the band's start when the stage begins. Within its
// band a stage's `done` of `total` units move the percent by `PerUnit`
// each while the whole stage fits into the band that way, otherwise in
// proportion (whole part of span * done / total), never past the band's
// end and never down as `done` grows. Every value is a whole number.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "logic/stage_context.h"
#include "util/time_format.h"

namespace velto::logic {

struct ProgressBand {
  std::string_view Step;  // the step text of the records written in the band
  int64_t Start = 0;
  int64_t End = 0;
  int64_t PerUnit = 0;
};

inline constexpr ProgressBand kFinalCuttingBand{"切片中", 60, 80, 3};
inline constexpr ProgressBand kCompressionBand{"压缩切片中", 80, 90, 2};

// The percent after `done` of `total` units (total 0: unknown, PerUnit
// steps up to the band's end).
inline int64_t BandPercent(const ProgressBand& band, int64_t done, int64_t total) {
  if (done <= 0) return band.Start;
  const int64_t span = band.End - band.Start;
  int64_t step = band.PerUnit * done;
  if (total > 0) {
    if (done > total) done = total;
    const int64_t proportional = span * done / total;
    if (proportional < step) step = proportional;
  }
  if (step > span) step = span;
  return band.Start + step;
}

// The sink a cut gives a stage: each report becomes a progress record of the
// band's step with BandPercent, for the task and start time of the cut.
// Records are saved one at a time and their percent never goes down.
class BandProgress final : public ProgressSink {
 public:
  BandProgress(int64_t taskId, util::TimePoint startTime, const ProgressBand& band)
      : taskId_(taskId), startTime_(startTime), band_(band) {}

  void Report(int64_t done, int64_t total) override;

 private:
  const int64_t taskId_;
  const util::TimePoint startTime_;
  const ProgressBand band_;
  std::mutex mu_;
  int64_t last_ = 0;
};

}  // namespace velto::logic
