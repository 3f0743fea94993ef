/*
 * Persists the work a cut has finished as a JSON file in the cache folder: images sampled, levels
 * built, and levels and strips cut, each cut with its tile count and digest. Open keys the file by
 * a fingerprint of the settings, plan and source images, and loads it only when version and
 * fingerprint both match. Every Mark and Drop changes the in-memory sets under the mutex and
 * rewrites the whole file, adding elapsed time so that a resumed run keeps the total.
 */
#include "logic/cut_journal.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <utility>

#include "models/json_codec.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using models::Json;

// 2: pre-tiles are the cut's own raw files (pretile_file.h), not PNG, and
// tiles of a compressed cut are quantised as they are written, so a journal
// of the separate compression pass names no work of this one.
// 3: levels and strips cut carry the digest of their tile files.
constexpr int kJournalVersion = 3;
// Cap on the bytes Open reads from the journal file, 64 MiB.
constexpr size_t kMaxJournalBytes = 64 << 20;

// FNV-1a, 64 bits: enough to tell one cut's description from another's.
uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The exact bit pattern of a double as a decimal integer, so any change of a coordinate changes
// the fingerprint, even one that decimal printing would round away.
std::string DoubleBits(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return std::to_string(bits);
}

uint64_t SplitMix(uint64_t v) {
  v += 0x9e3779b97f4a7c15ull;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  return v ^ (v >> 31);
}

}  // namespace

// Chains SplitMix over x, y and the tile's byte value, so each position and content gives its own
// digest. The band cutter adds these up per level, so the order tiles are cut in does not change a
// level's digest.
uint64_t TileDigest(int64_t x, int64_t y, uint64_t bytes) {
  return SplitMix(SplitMix(SplitMix(static_cast<uint64_t>(x)) ^ static_cast<uint64_t>(y)) ^ bytes);
}

Result<std::string> CutFingerprint(const models::TaskConfig& settings, const CutPlan& plan) {
  // The description starts with the journal version, so a version change alone changes the
  // fingerprint.
  std::string text = "v" + std::to_string(kJournalVersion);
  auto add = [&](std::string_view name, const std::string& value) {
    text += "\n";
    text += name;
    text += "=";
    text += value;
  };
  add("lng", DoubleBits(settings.StartLng));
  add("lat", DoubleBits(settings.StartLat));
  add("level", std::to_string(settings.OriginalLevel));
  add("tileZoom", std::to_string(settings.TileZoom));
  add("compress", settings.Compress ? "1" : "0");
  add("source", plan.SourceDir);
  add("output", plan.OutputDir);
  add("preTile", std::to_string(plan.PreTileSize));
  add("tile", std::to_string(plan.TileSize));
  // Added only when they differ from a folder of PNG tiles, so that a cut
  // stopped by an earlier version still resumes.
  if (settings.OutputFormat != models::kOutputFolder) add("outputFormat", settings.OutputFormat);
  if (settings.TileFormat != models::kTilePng) {
    add("tileFormat", settings.TileFormat);
    add("webpQuality", std::to_string(settings.WebpQuality));
  }
  // A default-constructed config is the baseline for the options below; each adds a line only when
  // it differs from its default.
  const models::TaskConfig defaults;
  if (settings.PngDeflate != defaults.PngDeflate) add("pngDeflate", settings.PngDeflate);
  if (settings.TileFormat == models::kTileJpeg) {
    add("jpegQuality", std::to_string(settings.JpegQuality));
    add("background", settings.Background);
  }
  if (settings.TileLayout != defaults.TileLayout) add("layout", settings.TileLayout);
  if (settings.TilePixels != defaults.TilePixels)
    add("tilePixels", std::to_string(settings.TilePixels));
  if (settings.LowestLevel != defaults.LowestLevel)
    add("lowest", std::to_string(settings.LowestLevel));
  if (settings.HighestLevel != defaults.HighestLevel)
    add("highest", std::to_string(settings.HighestLevel));
  // Each source image adds its name, byte size, modification time in seconds and nanoseconds, and
  // pixel size, so replacing or touching an image changes the fingerprint; an image that cannot be
  // stat-ed fails the whole fingerprint.
  for (const auto& [key, image] : plan.Grid.Images) {
    util::sys::FileInfo st;
    if (util::sys::StatPath(image.Path, st) != 0)
      return Fail("stat " + image.Path + ": " + util::ErrnoText(errno));
    add("image " + key, image.Name + " " + std::to_string(st.size) + " " +
                            std::to_string(st.mtimeNs / 1000000000) + "." +
                            std::to_string(st.mtimeNs % 1000000000) + " " +
                            std::to_string(image.Width) + "x" + std::to_string(image.Height));
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, Fnv1a(text));
  // Sixteen hex digits of the hash, then the description's length in bytes, so two descriptions
  // must match in both to collide.
  return std::string(hex) + "-" + std::to_string(text.size());
}

CutJournal CutJournal::Open(const std::string& cacheDir, const std::string& fingerprint,
                            std::string* why, util::TimePoint runStart) {
  CutJournal journal;
  journal.path_ = util::paths::CutJournalPath(cacheDir);
  journal.fingerprint_ = fingerprint;
  journal.runStart_ = runStart;
  if (why) why->clear();
  // No file yet: the journal starts empty, does not resume, and writes nothing until something is
  // marked.
  if (!util::PathExists(journal.path_)) return journal;

  auto text = util::ReadRegularFile(journal.path_, kMaxJournalBytes);
  // Text that cannot be read becomes an empty value, which the object check below rejects.
  Json j = text ? Json::parse(*text, nullptr, false) : Json();
  const bool readable = text && j.is_object() && j.value("version", 0) == kJournalVersion;
  // A journal of another version or fingerprint is ignored rather than deleted; why reports
  // "changed" or "unreadable", and the next save overwrites the file.
  if (!readable || j.value("fingerprint", std::string()) != fingerprint) {
    if (why) *why = readable ? "changed" : "unreadable";
    return journal;
  }
  // A missing key or wrong type throws; the sets loaded so far are then cleared, so the journal is
  // used whole or not at all.
  try {
    for (const auto& key : j.at("sampled")) journal.sampled_.insert(key.get<std::string>());
    for (const auto& level : j.at("built")) journal.built_.insert(level.get<int64_t>());
    for (const auto& [level, mark] : j.at("cut").items())
      journal.cut_[std::stoll(level)] = {mark.at(0).get<int64_t>(), mark.at(1).get<uint64_t>()};
    for (const auto& [level, strips] : j.at("strips").items())
      for (const auto& [strip, mark] : strips.items())
        journal.strips_[std::stoll(level)][std::stoll(strip)] = {
            mark.at(0).get<int64_t>(), mark.at(1).get<int64_t>(), mark.at(2).get<uint64_t>()};
  } catch (const std::exception&) {
    journal.sampled_.clear();
    journal.built_.clear();
    journal.cut_.clear();
    journal.strips_.clear();
    if (why) *why = "unreadable";
    return journal;
  }
  // Journals written before the time was kept have none.
  if (const auto it = j.find("elapsedMs"); it != j.end() && it->is_number_integer())
    journal.earlierMs_ = std::max<int64_t>(it->get<int64_t>(), 0);
  // Only a journal that passed every check resumes; RecordTime uses this to decide whether to
  // write at all.
  journal.resumes_ = true;
  return journal;
}

CutJournal::CutJournal(CutJournal&& other) noexcept { *this = std::move(other); }

CutJournal& CutJournal::operator=(CutJournal&& other) noexcept {
  if (this == &other) return *this;
  // Both mutexes are locked together so that two opposite moves running at once cannot deadlock;
  // the mutexes themselves stay in place.
  std::scoped_lock lock(mu_, other.mu_);
  path_ = std::move(other.path_);
  fingerprint_ = std::move(other.fingerprint_);
  resumes_ = other.resumes_;
  written_ = other.written_;
  earlierMs_ = other.earlierMs_;
  runStart_ = other.runStart_;
  sampled_ = std::move(other.sampled_);
  built_ = std::move(other.built_);
  cut_ = std::move(other.cut_);
  strips_ = std::move(other.strips_);
  return *this;
}

Status CutJournal::Save() {
  std::lock_guard lock(mu_);
  return SaveLocked();
}

Status CutJournal::RecordTime() {
  std::lock_guard lock(mu_);
  // A fresh journal with nothing marked is not written just to record time, so such a run leaves
  // no file.
  if (!resumes_ && !written_) return Ok();
  return SaveLocked();
}

Status CutJournal::SaveLocked() {
  // A journal without a path keeps its state in memory only.
  if (path_.empty()) return Ok();
  // Set before writing, so later RecordTime calls save even if this write fails.
  written_ = true;
  Json j = Json::object();
  j["version"] = kJournalVersion;
  j["fingerprint"] = fingerprint_;
  j["sampled"] = Json(sampled_);
  j["built"] = Json(built_);
  Json cut = Json::object();
  for (const auto& [level, mark] : cut_) cut[std::to_string(level)] = Json::array({mark.Tiles, mark.Digest});
  j["cut"] = std::move(cut);
  Json strips = Json::object();
  for (const auto& [level, byStrip] : strips_) {
    Json one = Json::object();
    for (const auto& [strip, mark] : byStrip)
      one[std::to_string(strip)] = Json::array({mark.Rows, mark.Tiles, mark.Digest});
    strips[std::to_string(level)] = std::move(one);
  }
  j["strips"] = std::move(strips);
  // Total time is earlier runs' plus this run's so far, a clock set backwards counting as zero:
  // 5000 ms earlier and 1200 ms now store 6200.
  j["elapsedMs"] = earlierMs_ + std::max<int64_t>(
                                    0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now() - runStart_)
                                           .count());
  // The whole file is rewritten on every save, never appended to.
  return util::ReplaceFile(path_, j.dump());
}

bool CutJournal::ImageSampled(const std::string& key) const {
  std::lock_guard lock(mu_);
  return sampled_.contains(key);
}

Status CutJournal::MarkImageSampled(const std::string& key) {
  std::lock_guard lock(mu_);
  sampled_.insert(key);
  return SaveLocked();
}

bool CutJournal::LevelBuilt(int64_t level) const {
  std::lock_guard lock(mu_);
  return built_.contains(level);
}

Status CutJournal::MarkLevelBuilt(int64_t level) {
  std::lock_guard lock(mu_);
  built_.insert(level);
  return SaveLocked();
}

std::optional<CutJournal::LevelMark> CutJournal::LevelCut(int64_t level) const {
  std::lock_guard lock(mu_);
  auto it = cut_.find(level);
  if (it == cut_.end()) return std::nullopt;
  return it->second;
}

Status CutJournal::MarkLevelCut(int64_t level, LevelMark mark) {
  std::lock_guard lock(mu_);
  cut_[level] = mark;
  // Once a level is marked cut whole, its strip marks are no longer needed and are dropped.
  strips_.erase(level);
  return SaveLocked();
}

std::optional<CutJournal::StripMark> CutJournal::StripCut(int64_t level, int64_t strip) const {
  std::lock_guard lock(mu_);
  auto it = strips_.find(level);
  if (it == strips_.end()) return std::nullopt;
  auto s = it->second.find(strip);
  if (s == it->second.end()) return std::nullopt;
  return s->second;
}

std::map<int64_t, CutJournal::StripMark> CutJournal::StripsCut(int64_t level) const {
  std::lock_guard lock(mu_);
  auto it = strips_.find(level);
  if (it == strips_.end()) return {};
  return it->second;
}

Status CutJournal::MarkStripCut(int64_t level, int64_t strip, StripMark mark) {
  std::lock_guard lock(mu_);
  // Creates the level's strip map on first use.
  strips_[level][strip] = mark;
  return SaveLocked();
}

Status CutJournal::DropImageSampled(const std::string& key) {
  std::lock_guard lock(mu_);
  sampled_.erase(key);
  return SaveLocked();
}

Status CutJournal::DropLevelBuilt(int64_t level) {
  std::lock_guard lock(mu_);
  built_.erase(level);
  return SaveLocked();
}

Status CutJournal::DropLevelCut(int64_t level) {
  std::lock_guard lock(mu_);
  cut_.erase(level);
  strips_.erase(level);
  return SaveLocked();
}

Status CutJournal::DropStripCut(int64_t level, int64_t strip) {
  std::lock_guard lock(mu_);
  if (auto it = strips_.find(level); it != strips_.end()) {
    it->second.erase(strip);
    // An emptied level map is removed, so StripsCut and the saved file show no level without
    // strips.
    if (it->second.empty()) strips_.erase(it);
  }
  return SaveLocked();
}

// Returns a copy taken under the lock, so callers can iterate it while other threads mark work.
std::set<std::string> CutJournal::ImagesSampled() const {
  std::lock_guard lock(mu_);
  return sampled_;
}

std::set<int64_t> CutJournal::LevelsBuilt() const {
  std::lock_guard lock(mu_);
  return built_;
}

}  // namespace velto::logic
