#include "logic/resume_check.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "log/log.h"
#include "logic/cut_journal.h"
#include "logic/final_tiles.h"
#include "logic/pretile_file.h"
#include "logic/row_sampling.h"
#include "logic/tile_sink.h"
#include "logic/thread_budget.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"
#include "util/worker_pool.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

std::string Str(int64_t v) { return std::to_string(v); }

// What was found of a set of tiles: how many, and their digest.
struct Found {
  int64_t tiles = 0;
  uint64_t digest = 0;
  void Add(const HeldTile& f) {
    ++tiles;
    digest += TileDigest(f.X, f.Y, f.Bytes);
  }
};

// Whether a pre-tile reads back whole at the pre-tile side.
bool PreTileIntact(const std::string& path, int64_t side) {
  util::ScopedFd in(util::sys::OpenFd(path, util::sys::kRead));
  if (in.get() < 0) return false;
  auto read = ReadPreTile(in, path);
  return read && read->width() == side && read->height() == side;
}

// The paths among `paths` that are missing or damaged, checked on a worker
// per core.
std::set<std::string> BadPreTiles(const std::vector<std::string>& paths, int64_t side) {
  std::vector<char> bad(paths.size(), 0);
  util::ParallelFor(paths.size(), PreTileCheckThreads(),
                    [&](size_t k) { bad[k] = PreTileIntact(paths[k], side) ? 0 : 1; });
  std::set<std::string> out;
  for (size_t k = 0; k < paths.size(); ++k)
    if (bad[k]) out.insert(paths[k]);
  return out;
}

class ResumeCheck {
 public:
  ResumeCheck(const StageContext& ctx, CutJournal& journal, CutPlan plan)
      : ctx_(ctx), journal_(journal), plan_(std::move(plan)),
        full_{.settings = ctx.settings, .plan = plan_, .stop = ctx.stop, .journal = &journal, .tiles = ctx.tiles} {}

  Status Run(const PreTileLayout& layout) {
    const int64_t top = ctx_.settings.OriginalLevel;
    std::set<int64_t> needed;  // pre-tile levels a stage of this run reads
    for (const WrittenLevel& written : plan_.Written) {
      auto prepared = PrepareFinalLevel(full_, written.Level);
      if (!prepared) return Fail(prepared.error());
      if (!TilesComplete(*prepared)) needed.insert(prepared->Info.PreImageLevel);
    }
    // A level still to be built is made from the one above it.
    const std::set<int64_t> built = journal_.LevelsBuilt();
    for (int64_t level = plan_.MinLevel; level < top; ++level)
      if (!built.contains(level)) needed.insert(level + 1);

    // Upwards, so that a level found damaged (built again) makes the one
    // above it needed before that one is looked at.
    for (int64_t level = plan_.MinLevel; level <= top; ++level) {
      if (ctx_.StopRequested()) return Fail(CutStopped());
      if (!needed.contains(level)) continue;
      if (level == top) {
        CheckSampledImages(layout);
      } else if (built.contains(level) && !CheckBuiltLevel(level)) {
        needed.insert(level + 1);
      }
    }
    return Ok();
  }

 private:
  void Log(const std::string& line) { log::Info(ctx_.settings.Id, line); }

  // Whether the level's tiles are all cut and there; drops from the
  // journal whatever of them is not.
  bool TilesComplete(const PreparedLevel& level) {
    const int64_t z = level.Info.Level;
    const auto levelMark = journal_.LevelCut(z);
    const auto strips = journal_.StripsCut(z);
    if (!levelMark && strips.empty()) return false;
    auto range = TileRangeOf(full_, level);
    if (!range) {
      (void)journal_.DropLevelCut(z);
      return false;
    }
    const FinalTileLayout& layout = range->Layout;
    // What the cut's sink holds of the level (a folder's files, an
    // archive store's records).
    const auto files = ctx_.tiles != nullptr ? ctx_.tiles->Held(z) : std::vector<HeldTile>{};
    auto inRange = [&](const HeldTile& f, int64_t& i, int64_t& j) {
      i = f.Y - layout.FirstTileY;
      j = f.X - layout.FirstTileX;
      return i >= range->RowLo && i < range->RowHi && j >= range->ColLo && j < range->ColHi;
    };

    if (levelMark) {
      Found found;
      for (const HeldTile& f : files) {
        int64_t i, j;
        if (inRange(f, i, j)) found.Add(f);
      }
      if (found.tiles == levelMark->Tiles && found.digest == levelMark->Digest) return true;
      if (found.tiles != levelMark->Tiles) {
        Log("上次的切片不完整：第 " + Str(z) + " 级应有 " + Str(levelMark->Tiles) + " 张，现有 " +
            Str(found.tiles) + " 张，重新切这一级");
      } else {
        Log("上次的切片有改动：第 " + Str(z) + " 级有切片文件的大小与写入时不同，重新切这一级");
      }
      (void)journal_.DropLevelCut(z);
      return false;
    }

    std::map<int64_t, Found> found;
    for (const HeldTile& f : files) {
      int64_t i, j;
      if (!inRange(f, i, j)) continue;
      const int64_t strip = range->StripOf(level.Info, plan_.PreTileSize, j);
      auto mark = strips.find(strip);
      if (mark != strips.end() && i < mark->second.Rows) found[strip].Add(f);
    }
    int64_t redone = 0;
    for (const auto& [strip, mark] : strips) {
      const Found& got = found[strip];
      if (got.tiles == mark.Tiles && got.digest == mark.Digest) continue;
      (void)journal_.DropStripCut(z, strip);
      ++redone;
    }
    if (redone > 0) {
      Log("上次的切片不完整：第 " + Str(z) + " 级有 " + Str(redone) +
          " 段切片缺失或有改动，重新切这几段");
    }
    return false;
  }

  // Drops the images whose top-level pre-tiles are not all there whole.
  void CheckSampledImages(const PreTileLayout& layout) {
    const std::set<std::string> sampled = journal_.ImagesSampled();
    const int64_t top = ctx_.settings.OriginalLevel;
    std::vector<std::string> paths;
    std::vector<const ImagePlacement*> owner;
    for (const ImagePlacement& image : layout.Images) {
      if (!sampled.contains(image.Key)) continue;
      for (int64_t r = 0; r < image.NumRows; ++r)
        for (int64_t c = 0; c < image.NumCols; ++c) {
          paths.push_back(util::paths::PreTilePath(plan_.CacheDir, top, image.StartRow + r,
                                                   image.StartCol + c));
          owner.push_back(&image);
        }
    }
    const std::set<std::string> bad = BadPreTiles(paths, plan_.PreTileSize);
    if (bad.empty()) return;
    std::set<std::string> images;
    for (size_t k = 0; k < paths.size(); ++k)
      if (bad.contains(paths[k])) images.insert(owner[k]->Key);
    for (const std::string& key : images) (void)journal_.DropImageSampled(key);
    Log("上次的预切片不完整：第 " + Str(top) + " 级有 " + Str(static_cast<int64_t>(bad.size())) +
        " 张缺失或损坏，重新采样 " + Str(static_cast<int64_t>(images.size())) + " 张源图");
  }

  // Whether every pre-tile of a built level is there whole; drops the level
  // when not.
  bool CheckBuiltLevel(int64_t level) {
    const auto info = plan_.Levels.find(level);
    if (info == plan_.Levels.end()) return true;
    std::vector<std::string> paths;
    for (int64_t r = 1; r <= info->second.MaxRow; ++r)
      for (int64_t c = 1; c <= info->second.MaxCol; ++c)
        paths.push_back(util::paths::PreTilePath(plan_.CacheDir, level, r, c));
    const std::set<std::string> bad = BadPreTiles(paths, plan_.PreTileSize);
    if (bad.empty()) return true;
    (void)journal_.DropLevelBuilt(level);
    Log("上次的预切片不完整：第 " + Str(level) + " 级有 " + Str(static_cast<int64_t>(bad.size())) +
        " 张缺失或损坏，重新生成这一级");
    return false;
  }

  const StageContext& ctx_;
  CutJournal& journal_;
  const CutPlan plan_;
  const StageContext full_;
};

}  // namespace

Status CheckResumableWork(const StageContext& ctx) {
  if (ctx.journal == nullptr || !ctx.journal->Resumes()) return Ok();
  const int64_t top = ctx.settings.OriginalLevel;
  auto layout = LayOutPreTiles(ctx.plan.Grid, ctx.plan.PreTileSize, top);
  if (!layout) return Fail(layout.error());

  // The level table the stages will have: the top level, and each level
  // below it by halving, as the downscale pyramid makes them.
  CutPlan plan = ctx.plan;
  // The pyramid stops where the levels written need it to.
  plan.MinLevel = std::max(layout->MinLevel, ctx.plan.MinLevel);
  plan.AllWidth = layout->Top.AllWidth;
  plan.AllHeight = layout->Top.AllHeight;
  plan.Levels.clear();
  plan.Levels[top] = layout->Top;
  models::PreTilesInfo level = layout->Top;
  for (int64_t z = top - 1; z >= plan.MinLevel; --z) {
    level = models::PreTilesInfo{.Level = z, .MaxRow = (level.MaxRow + 1) / 2, .MaxCol = (level.MaxCol + 1) / 2};
    plan.Levels[z] = level;
  }
  return ResumeCheck(ctx, *ctx.journal, std::move(plan)).Run(*layout);
}

}  // namespace velto::logic
