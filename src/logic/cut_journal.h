// What a cut has finished, kept in the map's cache folder (journal.json) so
// that a cut that was stopped, killed or failed resumes where it was
// instead of starting over.
//
// The journal records units of work as they finish: a source image whose
// pre-tiles are all written, a level of the pyramid fully built, a strip of
// a level cut and a level fully cut (with their tiles counted and a digest
// of the tile files' names and sizes, so that a resumed cut can tell the
// tiles it would reuse are still all there: logic/resume_check.h). It is
// rewritten through a temporary file after every unit, so it only ever
// names work that is complete; work under way when the cut ended is done
// again. What turns out missing or damaged before a resume is dropped from
// it (Drop*) and done again. A journal belongs to one fingerprint of the cut:
// the settings that shape its output and the source files (names, sizes,
// modification times). A cut whose fingerprint differs, or whose journal
// cannot be read, starts afresh.
//
// It also keeps the time the cut's runs have spent so far (elapsedMs, each
// save writing the earlier runs' time plus this run's), so that a resumed
// cut can tell its whole time used. A journal written before it kept the
// time resumes as well, with no earlier time.
//
// Threads: the Mark* and query functions may be called from the stages'
// workers at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "logic/cut_plan.h"
#include "models/task_config.h"
#include "util/result.h"
#include "util/time_format.h"

namespace velto::logic {

// The fingerprint of a cut: settings that shape the tiles, the plan's
// folders and sizes, and every source image's name, size and modification
// time. Fails when a source image cannot be looked up.
Result<std::string> CutFingerprint(const models::TaskConfig& settings, const CutPlan& plan);

// What a tile file adds to the digest of its strip and level: a mix of its
// place on the grid and its size in bytes. Digests are sums (wrapping), so
// tiles written in any order by any worker add up alike.
uint64_t TileDigest(int64_t x, int64_t y, uint64_t bytes);

class CutJournal {
 public:
  // A journal that records nothing (a stage run on its own).
  CutJournal() = default;

  // The journal of `cacheDir` for a cut with `fingerprint`. When an earlier
  // cut left a journal of the same fingerprint its work is reused
  // (Resumes()); otherwise the journal starts empty and `why` says why an
  // existing one was not used ("" when there was none). `runStart` is when
  // this run of the cut started: its time counts from there.
  static CutJournal Open(const std::string& cacheDir, const std::string& fingerprint,
                         std::string* why,
                         util::TimePoint runStart = std::chrono::system_clock::now());

  CutJournal(CutJournal&& other) noexcept;
  CutJournal& operator=(CutJournal&& other) noexcept;
  CutJournal(const CutJournal&) = delete;
  CutJournal& operator=(const CutJournal&) = delete;

  bool Resumes() const { return resumes_; }
  // Writes the journal as it is (an empty one marks the start of a cut).
  Status Save();
  // The time the earlier runs of a resumed cut spent, in milliseconds; 0
  // when the cut starts afresh.
  int64_t EarlierMs() const { return earlierMs_; }
  // Writes this run's time so far into the journal (the end of a stopped
  // or failed run), once the journal is this cut's: one it resumes, or one
  // written since it was opened. A journal of another cut still on the
  // disk (before the cut clears it) is left alone.
  Status RecordTime();

  bool ImageSampled(const std::string& key) const;
  Status MarkImageSampled(const std::string& key);
  bool LevelBuilt(int64_t level) const;
  Status MarkLevelBuilt(int64_t level);
  // The tiles written for a level already cut: their number and the sum of
  // their TileDigest values.
  struct LevelMark {
    int64_t Tiles = 0;
    uint64_t Digest = 0;
  };
  std::optional<LevelMark> LevelCut(int64_t level) const;
  Status MarkLevelCut(int64_t level, LevelMark mark);
  // How far a strip (kFinalStripColumns pre-tile columns) of a level being
  // cut is: its tile rows below Rows are all written, Tiles of them, whose
  // TileDigest values sum to Digest.
  struct StripMark {
    int64_t Rows = 0;
    int64_t Tiles = 0;
    uint64_t Digest = 0;
  };
  std::optional<StripMark> StripCut(int64_t level, int64_t strip) const;
  // Every strip mark of a level, by strip.
  std::map<int64_t, StripMark> StripsCut(int64_t level) const;
  Status MarkStripCut(int64_t level, int64_t strip, StripMark mark);

  // What the journal names but is not there any more: forgotten, so that
  // the stage does it again. Each rewrites the journal.
  Status DropImageSampled(const std::string& key);
  Status DropLevelBuilt(int64_t level);
  Status DropLevelCut(int64_t level);
  Status DropStripCut(int64_t level, int64_t strip);

  // What the journal names (for the checks before a resume).
  std::set<std::string> ImagesSampled() const;
  std::set<int64_t> LevelsBuilt() const;

 private:
  Status SaveLocked();

  std::string path_;  // empty: records nothing
  std::string fingerprint_;
  bool resumes_ = false;
  bool written_ = false;  // saved since it was opened
  int64_t earlierMs_ = 0;
  util::TimePoint runStart_{};
  mutable std::mutex mu_;
  std::set<std::string> sampled_;
  std::set<int64_t> built_;
  std::map<int64_t, LevelMark> cut_;
  std::map<int64_t, std::map<int64_t, StripMark>> strips_;
};

}  // namespace velto::logic
