#include "logic/final_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "logic/calculate.h"
#include "logic/cut_lock.h"
#include "logic/progress.h"
#include "logic/pretile_file.h"
#include "logic/progress_bands.h"
#include "stage_run.h"
#include "util/paths.h"
#include "working_root.h"
#include "log/log.h"
#include "scratch_dir.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using imaging::Raster;
using models::CutStep;
using models::PreTilesInfo;
using models::TaskConfig;

constexpr int64_t kTaskId = 41;
constexpr double kLng = 117.02331;
constexpr double kLat = 25.07682;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgba& p) {
  return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

// Mosaic pixel (x, y) of a level: colour tells the position, so a misplaced
// copy shows. `translucent` adds half-transparent spots and holes.
Rgba Pattern(int64_t x, int64_t y, int64_t level, bool translucent = false) {
  Rgba p{static_cast<uint8_t>(x), static_cast<uint8_t>(y),
         static_cast<uint8_t>((x / 256) * 16 + (y / 256) + level * 40), 255};
  if (translucent) {
    if ((x / 37 + y / 23) % 7 == 0) p.a = static_cast<uint8_t>(1 + (x * 3 + y) % 254);
    if ((x / 53 + y / 41) % 11 == 0) p = {};
  }
  return p;
}

Rgba PixelAt(const Raster& r, int x, int y) {
  const uint8_t* p = r.view().At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// The tiling working root: cache, output, the task's folder and its log.
class FinalTilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Point();
    log::Shutdown();
    fs::create_directories(fs::path(root_.path()) / "tasks" / std::to_string(kTaskId));
    // As inside a cut, which holds the working root's lock.
    auto lock = CutLock::TryAcquire(kTaskId);
    ASSERT_TRUE(lock) << lock.error().message();
    lock_.emplace(std::move(*lock));
    sink = &progress.Stage(kFinalCuttingBand);
  }
  void TearDown() override {
    lock_.reset();
    log::CloseTaskLogger(kTaskId);
  }

  TaskConfig Config(int64_t level, double lng = kLng, double lat = kLat) const {
    TaskConfig c;
    c.Id = kTaskId;
    c.StartLng = lng;
    c.StartLat = lat;
    c.OriginalLevel = level;
    c.CachePath = root_ / "cache";
    c.OutputPath = root_ / "out";
    c.PreCutSize = 1000;
    c.TileSize = 256;
    c.PreLevelTilesInfo.emplace();
    return c;
  }

  // Writes the pre-tiles of a width x height mosaic of `level` the way row
  // sampling lays them out (P x P, transparent beyond the mosaic's edge)
  // and records the level in the task's table.
  void WriteMosaic(TaskConfig& config, int64_t level, int64_t width, int64_t height,
                   bool translucent = false) {
    const int64_t P = config.PreCutSize;
    const int64_t cols = (width + P - 1) / P, rows = (height + P - 1) / P;
    fs::create_directories(fs::path(config.CachePath) / std::to_string(level));
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < cols; ++c) {
        auto tile = Raster::Create(static_cast<int>(P), static_cast<int>(P));
        ASSERT_TRUE(tile);
        for (int64_t y = 0; y < P; ++y) {
          for (int64_t x = 0; x < P; ++x) {
            const int64_t mx = c * P + x, my = r * P + y;
            if (mx >= width || my >= height) continue;
            Rgba v = Pattern(mx, my, level, translucent);
            uint8_t* d = tile->view().At(static_cast<int>(x), static_cast<int>(y));
            d[0] = v.r, d[1] = v.g, d[2] = v.b, d[3] = v.a;
          }
        }
        ASSERT_TRUE(WritePreTile(PreTilePath(config, level, r, c), tile->view()));
      }
    }
    (*config.PreLevelTilesInfo)[level] = PreTilesInfo{.Level = level, .MaxRow = rows,
                                                      .MaxCol = cols, .AllWidth = width,
                                                      .AllHeight = height};
  }

  static std::string PreTilePath(const TaskConfig& c, int64_t level, int64_t r, int64_t col) {
    return util::paths::PreTilePath(c.CachePath, level, r + 1, col + 1);
  }
  static std::string TilePath(const TaskConfig& c, int64_t z, int64_t x, int64_t y) {
    return (fs::path(c.OutputPath) / "tiles" / std::to_string(z) /
            (std::to_string(x) + "_" + std::to_string(y) + ".png"))
        .string();
  }

  // Every file under `dir`, relative path -> bytes.
  static std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file())
        out[fs::relative(e.path(), dir).string()] = testutil::ReadText(e.path().string());
    }
    return out;
  }

  std::vector<std::string> TaskLog() const {
    std::vector<std::string> lines;
    std::istringstream in(testutil::ReadText(
        root_ / ("logs/tasks/" + std::to_string(kTaskId) + ".log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
    return lines;
  }

  void ClearTaskLog() const {
    log::CloseTaskLogger(kTaskId);
    fs::remove(root_ / ("logs/tasks/" + std::to_string(kTaskId) + ".log"));
  }

  // Runs `fn` and returns its console lines.
  static std::vector<std::string> ConsoleOf(const std::function<void()>& fn) {
    ::testing::internal::CaptureStdout();
    fn();
    std::istringstream in(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A level record with the tile side the record's TileSize gives (256 when
  // unset), as PrepareFinalLevel would hand it on.
  static PreparedLevel Prepared(const TaskConfig& c, const PreTilesInfo& level) {
    return PreparedLevel{level, c.TileSize > 0 ? c.TileSize : 256};
  }

  // Cuts a prepared level one tile at a time with CutOneTile, as
  // the workers of the plain algorithm would; returns the failure lines.
  static std::vector<std::string> CutByReference(const TaskConfig& config,
                                                 const PreTilesInfo& level) {
    auto layout = LayoutFinalTiles(testutil::StageRun(config), Prepared(config, level));
    EXPECT_TRUE(layout);
    std::vector<std::string> failures;
    for (int64_t i = 0; i < layout->Rows; ++i) {
      for (int64_t j = 0; j < layout->Columns; ++j) {
        if (!layout->InWorld(i, j)) continue;
        FinalCutJob job = layout->Job(level, i, j);
        auto st = CutOneTile(testutil::StageRun(config), Prepared(config, level), job.tileX,
                             job.tileY, job.startX, job.startY);
        if (!st)
          failures.push_back("Error in processing tile (" + std::to_string(job.tileX) + ", " +
                             std::to_string(job.tileY) + "): " + st.error().message());
      }
    }
    return failures;
  }

  // Checks a written tile pixel by pixel against the mosaic: canvas (x, y)
  // shows mosaic pixel (startX + x, startY + y), transparent off the mosaic.
  static void ExpectTileShows(const std::string& path, int64_t T, int64_t startX, int64_t startY,
                              int64_t width, int64_t height, int64_t level) {
    auto tile = imaging::DecodeImageFile(path);
    ASSERT_TRUE(tile) << path << ": " << tile.error().message();
    ASSERT_EQ(tile->width(), T);
    ASSERT_EQ(tile->height(), T);
    int bad = 0;
    for (int y = 0; y < T && bad < 5; ++y) {
      for (int x = 0; x < T && bad < 5; ++x) {
        const int64_t mx = startX + x, my = startY + y;
        Rgba want = (mx < 0 || my < 0 || mx >= width || my >= height) ? Rgba{}
                                                                       : Pattern(mx, my, level);
        Rgba got = PixelAt(*tile, x, y);
        if (got != want) {
          ADD_FAILURE() << path << " at (" << x << ", " << y << "): " << got << " != " << want;
          ++bad;
        }
      }
    }
  }

  testutil::WorkingRoot root_;
  std::optional<CutLock> lock_;
  // The records the cut job writes for the stage's band.
  CutProgress progress{kTaskId, util::TimePoint{}};
  ProgressSink* sink = nullptr;  // the band, begun once the root is in place
};

// PNG colour type byte of IHDR, and whether the first IDAT's zlib stream
// was written at level 0 (header 78 01, first block stored).
struct PngForm {
  int colourType = -1;
  bool stored = false;
};
PngForm FormOf(const std::string& png) {
  PngForm f;
  if (png.size() < 60) return f;
  f.colourType = static_cast<uint8_t>(png[25]);
  size_t idat = png.find("IDAT");
  if (idat == std::string::npos || idat + 7 > png.size()) return f;
  f.stored = static_cast<uint8_t>(png[idat + 4]) == 0x78 &&
             static_cast<uint8_t>(png[idat + 5]) == 0x01 &&
             (static_cast<uint8_t>(png[idat + 6]) & 0x06) == 0;
  return f;
}

TEST_F(FinalTilesTest, LevelNineExamplePlacementJobsAndTiles) {
  TaskConfig config = Config(9);
  WriteMosaic(config, 9, 2500, 1800);
  PreTilesInfo level = config.PreLevelTilesInfo->at(9);
  level.PreImageLevel = 9;

  auto layout = LayoutFinalTiles(testutil::StageRun(config), Prepared(config, level));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->FirstTileX, 422);
  EXPECT_EQ(layout->FirstTileY, 219);
  EXPECT_EQ(layout->OffsetX, 110);
  EXPECT_EQ(layout->OffsetY, 35);
  EXPECT_EQ(layout->Columns, 13);
  EXPECT_EQ(layout->Rows, 8);  // 104 jobs

  ASSERT_TRUE(CutLevel(testutil::StageRun(config), Prepared(config, level)));
  auto files = Files(config.OutputPath + "/tiles");
  ASSERT_EQ(files.size(), 88u);  // 11 x 8; the two rightmost job columns see only margin
  for (int64_t x = 422; x <= 432; ++x)
    for (int64_t y = 219; y <= 226; ++y)
      EXPECT_TRUE(files.count("9/" + std::to_string(x) + "_" + std::to_string(y) + ".png"))
          << x << "_" << y;

  // Tile 422_219: pre-tile x 0..145, y 0..220 at canvas x 110..255, y 35..255.
  ExpectTileShows(TilePath(config, 9, 422, 219), 256, -110, -35, 2500, 1800, 9);
  auto first = imaging::DecodeImageFile(TilePath(config, 9, 422, 219));
  ASSERT_TRUE(first);
  EXPECT_EQ(PixelAt(*first, 110, 35), Pattern(0, 0, 9));
  EXPECT_EQ(PixelAt(*first, 255, 255), Pattern(145, 220, 9));
  EXPECT_EQ(PixelAt(*first, 109, 35), Rgba{});
  // A tile across the pre-tile corner at (1000, 1000) and one at the edge.
  ExpectTileShows(TilePath(config, 9, 426, 223), 256, 4 * 256 - 110, 4 * 256 - 35, 2500, 1800, 9);
  ExpectTileShows(TilePath(config, 9, 432, 226), 256, 10 * 256 - 110, 7 * 256 - 35, 2500, 1800, 9);

  // Stored deflate; RGBA where transparent pixels remain, RGB when opaque.
  EXPECT_EQ(FormOf(files.at("9/422_219.png")).colourType, 6);
  EXPECT_EQ(FormOf(files.at("9/424_221.png")).colourType, 2);
  EXPECT_TRUE(FormOf(files.at("9/424_221.png")).stored);
  EXPECT_TRUE(FormOf(files.at("9/422_219.png")).stored);

  EXPECT_EQ(TaskLog(), std::vector<std::string>{"生成最终切片 9 => 9 (256px)"});
}

TEST_F(FinalTilesTest, TileStraddlingTwoPreTilesWithCornerOnTileCorner) {
  // Longitude 0, latitude 0 is a tile corner at every level: tile
  // (256, 256) of level 9 with offset (0, 0).
  TaskConfig config = Config(9, 0, 0);
  WriteMosaic(config, 9, 2000, 300);
  PreTilesInfo level = config.PreLevelTilesInfo->at(9);
  level.PreImageLevel = 9;
  auto layout = LayoutFinalTiles(testutil::StageRun(config), Prepared(config, level));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->FirstTileX, 256);
  EXPECT_EQ(layout->OffsetX, 0);
  EXPECT_EQ(layout->OffsetY, 0);
  FinalCutJob job = layout->Job(level, 0, 3);
  EXPECT_EQ(job.startX, 768);
  EXPECT_EQ(job.startY, 0);

  // Both paths: columns 768..999 of pre-tile 1 at canvas 0..231, columns
  // 0..23 of pre-tile 2 at 232..255.
  ASSERT_TRUE(CutOneTile(testutil::StageRun(config), Prepared(config, level), job.tileX, job.tileY, 768, 0));
  const std::string path = TilePath(config, 9, 259, 256);
  const std::string reference = testutil::ReadText(path);
  ExpectTileShows(path, 256, 768, 0, 2000, 300, 9);
  auto tile = imaging::DecodeImageFile(path);
  ASSERT_TRUE(tile);
  EXPECT_EQ(PixelAt(*tile, 231, 0), Pattern(999, 0, 9));
  EXPECT_EQ(PixelAt(*tile, 232, 0), Pattern(1000, 0, 9));

  fs::remove_all(fs::path(config.OutputPath));
  ASSERT_TRUE(CutLevel(testutil::StageRun(config), Prepared(config, level)));
  EXPECT_EQ(testutil::ReadText(path), reference);
  EXPECT_EQ(Files(config.OutputPath + "/tiles").size(), 8u * 2u);
  auto below = imaging::DecodeImageFile(TilePath(config, 9, 259, 257));
  ASSERT_TRUE(below);
  EXPECT_EQ(PixelAt(*below, 0, 43), Pattern(768, 299, 9));
  EXPECT_EQ(PixelAt(*below, 0, 44), Rgba{});
}

// Every tile of the level is still tried and each failure printed, but the
// level fails, naming its first failed tile: a missing tile is no success.
// A pre-tile of the grid that is missing fails the tiles that need it too,
// rather than leaving a transparent hole in them.
TEST_F(FinalTilesTest, CorruptOrMissingPreTileFailsTheLevel) {
  TaskConfig config = Config(9);
  WriteMosaic(config, 9, 2500, 1800);
  PreTilesInfo level = config.PreLevelTilesInfo->at(9);
  level.PreImageLevel = 9;
  const std::string corrupt = PreTilePath(config, 9, 0, 1);  // 1-2
  testutil::WriteText(corrupt, "not a png at all");
  const std::string missing = PreTilePath(config, 9, 1, 2);  // 2-3: x 2000.., y 1000..
  fs::remove(missing);

  auto layout = LayoutFinalTiles(testutil::StageRun(config), Prepared(config, level));
  ASSERT_TRUE(layout);
  std::set<std::string> wantFailed;
  std::set<std::string> wantWritten;
  std::string firstFailed;  // in row, then column order
  for (int64_t i = 0; i < layout->Rows; ++i) {
    for (int64_t j = 0; j < layout->Columns; ++j) {
      FinalCutJob job = layout->Job(level, i, j);
      const std::string name = std::to_string(job.tileX) + "_" + std::to_string(job.tileY);
      const bool needsCorrupt = job.startX < 2000 && job.startX + 256 > 1000 && job.startY < 1000;
      const bool needsMissing = job.startX + 256 > 2000 && job.startY + 256 > 1000;
      const bool showsMosaic = job.startX < 2500 && job.startY < 1800;
      if (needsCorrupt || needsMissing) {
        wantFailed.insert(name);
        if (firstFailed.empty()) firstFailed = name;
      } else if (showsMosaic) {
        wantWritten.insert("9/" + name + ".png");
      }
    }
  }
  ASSERT_GT(wantFailed.size(), 5u * 5u);

  Result<int64_t> cut = 0;
  std::vector<std::string> lines = ConsoleOf([&] { cut = CutLevel(testutil::StageRun(config), Prepared(config, level)); });
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("切片 9/" + firstFailed + ".png 失败: 解码预切图片 " +
                                                corrupt + " 失败: "))
      << cut.error().message();
  std::set<std::string> failed;
  const std::string corruptPrefix = "解码预切图片 " + corrupt + " 失败: ";
  const std::string missingText = "预切图片 " + missing + " 不存在";
  for (const std::string& line : lines) {
    const std::string head = "Error in processing tile (";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    size_t close = line.find("): ");
    ASSERT_NE(close, std::string::npos) << line;
    std::string xy = line.substr(head.size(), close - head.size());
    failed.insert(xy.replace(xy.find(", "), 2, "_"));
    const std::string reason = line.substr(close + 3);
    if (reason != missingText) {
      EXPECT_EQ(reason.substr(0, corruptPrefix.size()), corruptPrefix) << line;
      EXPECT_GT(reason.size(), corruptPrefix.size()) << "no decoder reason: " << line;
    }
  }
  EXPECT_EQ(lines.size(), wantFailed.size());
  EXPECT_EQ(failed, wantFailed);

  std::set<std::string> written;
  for (const auto& [name, bytes] : Files(config.OutputPath + "/tiles")) written.insert(name);
  EXPECT_EQ(written, wantWritten);

  // The one-tile path reports the same tiles with the same text.
  fs::remove_all(config.OutputPath);
  std::vector<std::string> reference = CutByReference(config, level);
  std::sort(lines.begin(), lines.end());
  std::sort(reference.begin(), reference.end());
  EXPECT_EQ(reference, lines);
}

// The strip walk writes exactly the files of the one-tile algorithm, for
// pre-tiles larger and smaller than tiles, across strip borders, with
// translucent content, TileZoom 2 and a broken and a missing pre-tile.
TEST_F(FinalTilesTest, FastPathWritesTheFilesOfTheOneTilePath) {
  struct Case {
    const char* name;
    int64_t preCut;
    int64_t tileZoom;
    int64_t width, height;
  };
  const Case cases[] = {
      {"P1000", 1000, 0, 2100, 1100},
      {"P100 wide, tiles over 3-4 pre-tiles, 4 strips", 100, 0, 2500, 900},
      {"P300 TileZoom 2", 300, 2, 1900, 1300},
      {"P700 TileZoom 3", 700, 3, 2300, 1500},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove_all(root_ / "cache");
    fs::remove_all(root_ / "out");
    TaskConfig config = Config(9);
    config.PreCutSize = tc.preCut;
    config.TileZoom = tc.tileZoom;
    // Three levels with content of their own (not a real downscale: the
    // comparison only needs the same inputs for both paths).
    WriteMosaic(config, 9, tc.width, tc.height, true);
    WriteMosaic(config, 8, tc.width / 2, tc.height / 2, true);
    WriteMosaic(config, 7, tc.width / 4, tc.height / 4, true);
    testutil::WriteText(PreTilePath(config, 9, 0, 2), "\x89PNG\r\n\x1a\nbroken");
    fs::remove(PreTilePath(config, 9, 1, 1));

    std::vector<std::string> fastLines;
    std::vector<std::string> refLines;
    for (int64_t z = 7; z <= 9; ++z) {
      auto prepared = PrepareFinalLevel(testutil::StageRun(config), z);
      ASSERT_TRUE(prepared) << prepared.error().message();
      TaskConfig c = config;
      c.TileSize = prepared->TileSize;
      c.OutputPath = root_ / "out/fast";
      Result<int64_t> cut = 0;
      auto lines = ConsoleOf([&] { cut = CutLevel(testutil::StageRun(c), *prepared); });
      fastLines.insert(fastLines.end(), lines.begin(), lines.end());
      // A level fails exactly when one of its tiles does.
      EXPECT_EQ(cut.has_value(), lines.empty()) << "level " << z;
      c.OutputPath = root_ / "out/ref";
      lines = CutByReference(c, prepared->Info);
      refLines.insert(refLines.end(), lines.begin(), lines.end());
    }
    auto fast = Files(root_ / "out/fast");
    auto ref = Files(root_ / "out/ref");
    EXPECT_GT(ref.size(), 20u);
    ASSERT_EQ(fast.size(), ref.size());
    for (const auto& [name, bytes] : ref) {
      auto it = fast.find(name);
      ASSERT_NE(it, fast.end()) << name;
      EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
    std::sort(fastLines.begin(), fastLines.end());
    std::sort(refLines.begin(), refLines.end());
    EXPECT_FALSE(refLines.empty());
    EXPECT_EQ(fastLines, refLines);
  }
}

TEST_F(FinalTilesTest, TileZoomPreparesLevelsAndTileSides) {
  TaskConfig config = Config(9);
  for (int64_t z = 4; z <= 9; ++z)
    (*config.PreLevelTilesInfo)[z] = PreTilesInfo{.Level = z, .MaxRow = 10 + z, .MaxCol = 20 + z};
  struct Case {
    int64_t tileZoom, z;
    int64_t wantSource, wantTileSize;  // 256: the plan's own tile side
  };
  const Case cases[] = {
      {0, 9, 9, 256},  {0, 6, 6, 256},  {1, 7, 7, 256},   {-3, 7, 7, 256},
      {2, 9, 9, 256},  {2, 8, 9, 512},  {2, 4, 5, 512},   {3, 9, 9, 256},
      {3, 8, 9, 512},  {3, 7, 9, 1024}, {3, 4, 6, 1024},  {4, 5, 8, 2048},
      {4, 7, 9, 1024}, {9, 5, 8, 2048}, {99, 4, 7, 2048},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE("TileZoom " + std::to_string(tc.tileZoom) + " level " + std::to_string(tc.z));
    config.TileZoom = tc.tileZoom;
    auto p = PrepareFinalLevel(testutil::StageRun(config), tc.z);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->Info.Level, tc.z);
    EXPECT_EQ(p->Info.PreImageLevel, tc.wantSource);
    EXPECT_EQ(p->Info.MaxRow, 10 + tc.wantSource);
    EXPECT_EQ(p->Info.MaxCol, 20 + tc.wantSource);
    EXPECT_EQ(p->TileSize, tc.wantTileSize);
  }
  config.PreLevelTilesInfo->erase(9);
  config.TileZoom = 2;
  auto missing = PrepareFinalLevel(testutil::StageRun(config), 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "获取级别 9 的信息失败: key对应的值不存在");
}

// With TileZoom 2 the lower level is cut at 512 px from the level above,
// whose pixels cover its grid cell; with 3 at 1024 px from two levels up.
TEST_F(FinalTilesTest, MagnifiedTilesShowTheLevelAboveAtTheGridCell) {
  for (int64_t zoom : {2, 3}) {
    SCOPED_TRACE("TileZoom " + std::to_string(zoom));
    fs::remove_all(root_ / "cache");
    fs::remove_all(root_ / "out");
    ClearTaskLog();
    TaskConfig config = Config(9);
    config.TileZoom = zoom;
    WriteMosaic(config, 9, 2500, 1800);
    WriteMosaic(config, 8, 1250, 900);
    WriteMosaic(config, 7, 625, 450);
    ASSERT_TRUE(CutFinalTiles(testutil::StageRun(config, sink)));

    // Level 7 from level s = 8 (zoom 2) or 9 (zoom 3).
    const int64_t s = 7 + zoom - 1;
    const int64_t T = int64_t{256} << (s - 7);
    TaskConfig at = config;
    at.TileSize = T;
    PreTilesInfo level7 = config.PreLevelTilesInfo->at(s);
    level7.Level = 7;
    auto layout = LayoutFinalTiles(testutil::StageRun(at), Prepared(at, level7));
    ASSERT_TRUE(layout);
    // The corner's place inside its level-7 tile, in level-s pixels, is
    // where it falls among level s's world pixels: the tile is its cell.
    const TilePoint ps = LngLatToTilePoint(s, kLng, kLat);
    EXPECT_NEAR(layout->OffsetX, ps.X * 256 - layout->FirstTileX * T, 1.0);
    EXPECT_NEAR(layout->OffsetY, ps.Y * 256 - layout->FirstTileY * T, 1.0);
    const int64_t w = 2500 >> (9 - s), h = 1800 >> (9 - s);
    ExpectTileShows(TilePath(config, 7, layout->FirstTileX, layout->FirstTileY), T,
                    -layout->OffsetX, -layout->OffsetY, w, h, s);

    // Level 8 at 512 px from level 9 in both cases.
    PreTilesInfo level8 = config.PreLevelTilesInfo->at(9);
    level8.Level = 8;
    at.TileSize = 512;
    auto layout8 = LayoutFinalTiles(testutil::StageRun(at), Prepared(at, level8));
    ASSERT_TRUE(layout8);
    ExpectTileShows(TilePath(config, 8, layout8->FirstTileX + 1, layout8->FirstTileY + 1), 512,
                    512 - layout8->OffsetX, 512 - layout8->OffsetY, 2500, 1800, 9);

    EXPECT_EQ(TaskLog(), (std::vector<std::string>{
                             "生成最终切片 " + std::to_string(s) + " => 7 (" +
                                 std::to_string(T) + "px)",
                             "生成最终切片 9 => 8 (512px)", "生成最终切片 9 => 9 (256px)"}));
  }
}

TEST_F(FinalTilesTest, TileZoomBelowTwoCutsEveryLevelFromItsOwnPreTiles) {
  for (int64_t zoom : {0, 1}) {
    SCOPED_TRACE("TileZoom " + std::to_string(zoom));
    fs::remove_all(root_ / "out");
    ClearTaskLog();
    TaskConfig config = Config(9);
    config.TileZoom = zoom;
    WriteMosaic(config, 9, 1200, 700);
    WriteMosaic(config, 8, 600, 350);
    ASSERT_TRUE(CutFinalTiles(testutil::StageRun(config, sink)));
    EXPECT_EQ(TaskLog(), (std::vector<std::string>{"生成最终切片 8 => 8 (256px)",
                                                   "生成最终切片 9 => 9 (256px)"}));
    PreTilesInfo level8 = config.PreLevelTilesInfo->at(8);
    auto layout = LayoutFinalTiles(testutil::StageRun(config), Prepared(config, level8));
    ASSERT_TRUE(layout);
    ExpectTileShows(TilePath(config, 8, layout->FirstTileX, layout->FirstTileY), 256,
                    -layout->OffsetX, -layout->OffsetY, 600, 350, 8);
  }
}

// The stage reports its tiles cut; the cut job's band makes the records.
TEST_F(FinalTilesTest, EachLevelDoneIsAProgressRecordOfTheBand) {
  // Every tile of both levels cut: the band is full.
  TaskConfig config = Config(9);
  WriteMosaic(config, 9, 600, 300);
  WriteMosaic(config, 8, 300, 150);
  ASSERT_TRUE(CutFinalTiles(testutil::StageRun(config, sink)));
  auto record = LoadTaskProgressByID(kTaskId);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->Step, CutStep::kCutting);
  EXPECT_EQ(record->Percent, 80);
  EXPECT_GT(record->Total, 0);
  EXPECT_EQ(record->Done, record->Total);
  EXPECT_EQ(record->TileTotal, 0);
  EXPECT_EQ(record->Msg, "");
}

// Any tile that cannot be created, written or closed fails its level: a
// full disk (a tile that leads to /dev/full) or a level folder that is a
// plain file. No partial file is left where the tile should be.
TEST_F(FinalTilesTest, TileWriteFailuresFailTheLevel) {
  TaskConfig config = Config(9);
  WriteMosaic(config, 9, 600, 300);
  PreTilesInfo level = config.PreLevelTilesInfo->at(9);
  level.PreImageLevel = 9;
  auto layout = LayoutFinalTiles(testutil::StageRun(config), Prepared(config, level));
  ASSERT_TRUE(layout);
  const FinalCutJob first = layout->Job(level, 0, 0);
  const std::string firstTile = TilePath(config, 9, first.tileX, first.tileY);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;  // the tail of the level's error
  } cases[] = {
      {"disk full",
       [&] {
         fs::create_directories(fs::path(firstTile).parent_path());
         fs::create_symlink("/dev/full", firstTile);
       },
       ": No space left on device"},
      {"level folder is a file",
       [&] { testutil::WriteText(config.OutputPath + "/tiles/9", "x"); },
       "/tiles/9: not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config.OutputPath);
    c.arrange();
    Result<int64_t> cut = 0;
    ConsoleOf([&] { cut = CutLevel(testutil::StageRun(config), Prepared(config, level)); });
    ASSERT_FALSE(cut);
    const std::string& msg = cut.error().message();
    EXPECT_TRUE(msg.starts_with("切片 9/" + std::to_string(first.tileX) + "_" +
                                std::to_string(first.tileY) + ".png 失败: "))
        << msg;
    EXPECT_TRUE(msg.ends_with(c.reason)) << msg;
  }
  // The tile that met the full disk left nothing behind (only the link it
  // was written through is gone: /dev/full itself is untouched).
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// A corner north of latitude 85.0511 puts the first tile rows above the
// world: they are skipped and counted, and the rows that remain are placed
// from the world's top edge. At latitude 90 nothing is inside.
TEST_F(FinalTilesTest, TilesOutsideTheWorldAreSkipped) {
  TaskConfig config = Config(9, kLng, 85.1);
  WriteMosaic(config, 9, 1000, 1000);
  PreTilesInfo level = config.PreLevelTilesInfo->at(9);
  level.PreImageLevel = 9;
  auto layout = LayoutFinalTiles(testutil::StageRun(config), Prepared(config, level));
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->FirstTileY, -1);
  ASSERT_GE(layout->OffsetY, 0);
  ASSERT_LT(layout->OffsetY, 256);
  const TilePoint p = LngLatToTilePoint(9, kLng, 85.1);
  // Row 0 of the world starts at mosaic row -y * 256.
  const int64_t row0 = 256 - layout->OffsetY;
  EXPECT_NEAR(static_cast<double>(row0), -p.Y * 256, 1.0);

  ASSERT_TRUE(CutLevel(testutil::StageRun(config), Prepared(config, level)));
  auto files = Files(config.OutputPath + "/tiles");
  EXPECT_EQ(files.size(), static_cast<size_t>(layout->Columns * (layout->Rows - 1)));
  for (const auto& [name, bytes] : files) EXPECT_EQ(name.find("_-"), std::string::npos) << name;
  ExpectTileShows(TilePath(config, 9, layout->FirstTileX, 0), 256, -layout->OffsetX, row0, 1000,
                  1000, 9);
  std::vector<std::string> log = TaskLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "级别 9 有 " + std::to_string(layout->Columns) + " 个切片超出瓦片网格范围，已跳过");

  fs::remove_all(config.OutputPath);
  config.StartLat = 90;
  ASSERT_TRUE(CutLevel(testutil::StageRun(config), Prepared(config, level)));
  EXPECT_TRUE(Files(config.OutputPath).empty());
}

// A mosaic whose corner lies a few tiles west of 180 degrees is cut up to
// the meridian: no tile of a column >= 2^z is written, the tiles west of it
// show the mosaic where the grid puts it, and one task log line for the
// whole cut counts the tiles east of it. A corner also north of the grid's
// edge keeps the per-level line for the rows above the world, which counts
// those rows' tiles west of the meridian only.
TEST_F(FinalTilesTest, TilesEastOfTheAntimeridianAreCountedOnceForTheCut) {
  struct Case {
    const char* what;
    double lat;
  } cases[] = {{"Fiji", -16.5}, {"north of the grid", 85.1}};
  // 3.75 tiles of level 9 west of 180 degrees.
  const double lng = 180 - 3.75 * 360 / 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "cache");
    fs::remove_all(root_ / "out");
    ClearTaskLog();
    TaskConfig config = Config(9, lng, c.lat);
    WriteMosaic(config, 9, 2000, 1000);
    WriteMosaic(config, 8, 1000, 500);

    // Each level's grid of tiles by the standard formulas: the pre-tile
    // grid (2000 x 1000 and 1000 x 1000 px) from the corner's offset.
    int64_t east = 0;
    std::map<int64_t, int64_t> aboveTheWorld;  // level -> tiles west of 180 in rows above
    // level -> the corner's tile and its pixel inside it
    std::map<int64_t, std::tuple<int64_t, int64_t, int64_t, int64_t>> corner;
    for (const auto& [z, gridW, gridH] : {std::tuple{9, 2000, 1000}, std::tuple{8, 1000, 1000}}) {
      const int64_t n = int64_t{1} << z;
      const double x = (lng + 180) / 360 * static_cast<double>(n);
      const double y = (1 - std::asinh(std::tan(c.lat * M_PI / 180)) / M_PI) / 2 * static_cast<double>(n);
      const int64_t firstX = static_cast<int64_t>(std::floor(x));
      const int64_t firstY = static_cast<int64_t>(std::floor(y));
      const int64_t offX = static_cast<int64_t>(std::floor((x - std::floor(x)) * 256));
      const int64_t offY = static_cast<int64_t>(std::floor((y - std::floor(y)) * 256));
      const int64_t columns = (offX + gridW + 255) / 256;
      const int64_t rows = (offY + gridH + 255) / 256;
      east += (firstX + columns - n) * rows;
      aboveTheWorld[z] = firstY < 0 ? -firstY * (n - firstX) : 0;
      corner[z] = {firstX, firstY, offX, offY};
    }
    const auto [firstX, firstY, offX, offY] = corner[9];
    ASSERT_EQ(firstX, 508);
    ASSERT_EQ(offX, 64);

    ASSERT_TRUE(CutFinalTiles(testutil::StageRun(config, sink)));
    for (int64_t z : {9, 8}) {
      const auto files = Files(config.OutputPath + "/tiles/" + std::to_string(z));
      ASSERT_FALSE(files.empty());
      for (const auto& [name, bytes] : files)
        EXPECT_LT(std::stoll(name.substr(0, name.find('_'))), int64_t{1} << z) << name;
    }
    // The last column west of the meridian, 511 at level 9, shows mosaic
    // column (511 - 508) * 256 - 64 onwards, in the first row on the grid.
    const int64_t row = std::max<int64_t>(firstY, 0);
    ExpectTileShows(TilePath(config, 9, 511, row), 256, (511 - firstX) * 256 - offX,
                    (row - firstY) * 256 - offY, 2000, 1000, 9);

    const std::vector<std::string> log = TaskLog();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "共有 " + std::to_string(east) + " 个切片位于180°经线以东，已跳过"),
              1)
        << ::testing::PrintToString(log);
    for (int64_t z : {9, 8}) {
      const std::string edge = "级别 " + std::to_string(z) + " 有 ";
      const auto line = std::find_if(log.begin(), log.end(),
                                     [&](const std::string& l) { return l.starts_with(edge); });
      if (aboveTheWorld[z] == 0) {
        EXPECT_EQ(line, log.end()) << *line;
      } else {
        ASSERT_NE(line, log.end());
        EXPECT_EQ(*line, edge + std::to_string(aboveTheWorld[z]) + " 个切片超出瓦片网格范围，已跳过");
      }
    }
  }
}

}  // namespace
}  // namespace velto::logic
