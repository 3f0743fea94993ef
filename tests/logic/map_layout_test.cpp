// The folder layouts, the 512-px tiles and the range of levels, on a small
// mosaic west of Greenwich, against the default cut (folder, PNG, 256 px,
// <z>/<x>_<y>, every level): every tile holds the pixels the default cut
// has (a 512-px tile of level z the 2 x 2 tiles of level z + 1, stitched),
// only the expected files land in the output folder, a cut stopped and
// resumed leaves the very same files, and archives record their tile size.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/app.h"
#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "hold_step.h"
#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "logic/progress.h"
#include "logic/start.h"
#include "logic/written_levels.h"
#include "models/cut_step.h"
#include "models/tile_url.h"
#include "net/content_server.h"
#include "scratch_dir.h"
#include "task/task_store.h"
#include "util/paths.h"
#include "working_root.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using testutil::ReadText;
using Tile = std::tuple<int64_t, int64_t, int64_t>;  // z, x, y on the XYZ grid

// Gradients, a pattern and translucent spots.
void WriteImage(const std::string& path, int w, int h, int seed) {
  auto r = imaging::Raster::Create(w, h);
  ASSERT_TRUE(r);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = r->view().At(x, y);
      p[0] = static_cast<uint8_t>((x / 40 * 30 + seed * 40) % 256);
      p[1] = static_cast<uint8_t>((y / 30 * 20 + seed * 60) % 256);
      p[2] = static_cast<uint8_t>(x * 7 + y * 3);
      p[3] = static_cast<uint8_t>((x + y) % 97 ? 255 : 90);
    }
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(imaging::EncodePngFile(path, r->view()));
}

// A decoded tile: its side and RGBA pixels, not premultiplied.
struct Pixels {
  int side = 0;
  std::vector<uint8_t> rgba;
};
Pixels Decode(const std::string& bytes) {
  auto image = imaging::DecodeImageBytes(bytes);
  EXPECT_TRUE(image) << (image ? "" : image.error().message());
  if (!image) return {};
  EXPECT_EQ(image->width(), image->height());
  Pixels out{image->width(), {}};
  for (int y = 0; y < image->height(); ++y) {
    const uint8_t* row = image->view().Row(y);
    out.rgba.insert(out.rgba.end(), row, row + image->width() * 4);
  }
  return out;
}

class MapLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status entered = root_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
    net::ClearContentServerBase();
    // 1500 x 1400 px at level 17: levels 14 to 17 at 256 px.
    WriteImage(src_ + "/1-1.png", 1000, 1000, 1);
    WriteImage(src_ + "/1-2.png", 500, 1000, 2);
    WriteImage(src_ + "/2-1.png", 1000, 400, 3);
    WriteImage(src_ + "/2-2.png", 500, 400, 4);
  }

  struct Settings {
    std::string format = models::kOutputFolder;
    std::string layout = models::kLayoutXy;
    int64_t pixels = 256;
    int64_t lowest = 0;
    int64_t highest = 0;
  };

  models::TaskConfig Config(const std::string& output, const Settings& s) const {
    models::TaskConfig c;
    c.Name = "map";
    c.StartLng = -9.14321;  // Lisbon, west of Greenwich
    c.StartLat = 38.72345;
    c.OriginalLevel = 17;
    c.SourcePath = src_;
    c.OutputPath = output;
    c.CoordinateSystem = "wgs84";
    c.OutputFormat = s.format;
    c.TileLayout = s.layout;
    c.TilePixels = s.pixels;
    c.LowestLevel = s.lowest;
    c.HighestLevel = s.highest;
    return c;
  }

  int64_t NewTask(const std::string& output, const Settings& s) {
    fs::create_directories(output);
    auto id = task::Create(Config(output, s));
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  static Status Cut(int64_t id) {
    ::testing::internal::CaptureStdout();
    Status s = StartCutTiles(id);
    ::testing::internal::GetCapturedStdout();
    return s;
  }

  // Cuts `id` until `units` tiles are cut, then stops it as the page does.
  void CutAndStopAt(int64_t id, int64_t units) {
    testutil::HoldAt holding("cutting@" + std::to_string(units));
    ::testing::internal::CaptureStdout();
    auto job = std::async(std::launch::async, [id] { return StartCutTiles(id); });
    for (int i = 0; i < 3000; ++i) {
      auto p = LoadTaskProgressByID(id);
      if (p && p->Step == models::CutStep::kCutting && p->Total > 0 && p->Done >= units) break;
      if (job.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    }
    app::CallOutcome stopped = app_.Call("StopCutTiles", app::Json::array({id}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stopped.Ok) << stopped.Error;
    ASSERT_EQ(job.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Status result = job.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().IsStopped());
  }

  // Every file a cut left in the output folder: name → bytes.
  static std::map<std::string, std::string> Files(const std::string& output) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(output))
      if (e.is_regular_file())
        out[fs::relative(e.path(), output).generic_string()] = ReadText(e.path().string());
    return out;
  }

  // The default cut's tiles, by place.
  std::map<Tile, std::string> Reference() {
    const std::string out = data_ / "reference";
    EXPECT_TRUE(Cut(NewTask(out, {})));
    std::map<Tile, std::string> tiles;
    for (const auto& [name, bytes] : Files(out)) {
      long long z, x, y;
      if (std::sscanf(name.c_str(), "tiles/%lld/%lld_%lld.png", &z, &x, &y) == 3) tiles[{z, x, y}] = bytes;
    }
    return tiles;
  }

  // What tile (z, x, y) of the given side must show: the reference tile, or
  // for 512 px the reference tiles of level z + 1 it covers, stitched
  // (transparent where there is none); nullopt when it shows nothing.
  static std::optional<Pixels> Expected(const std::map<Tile, std::string>& reference, int64_t side,
                                        const Tile& at) {
    const auto [z, x, y] = at;
    if (side == 256) {
      auto found = reference.find(at);
      if (found == reference.end()) return std::nullopt;
      return Decode(found->second);
    }
    Pixels out{512, std::vector<uint8_t>(512 * 512 * 4, 0)};
    bool any = false;
    for (int64_t dy = 0; dy < 2; ++dy)
      for (int64_t dx = 0; dx < 2; ++dx) {
        auto found = reference.find({z + 1, 2 * x + dx, 2 * y + dy});
        if (found == reference.end()) continue;
        any = true;
        const Pixels part = Decode(found->second);
        for (int row = 0; row < 256; ++row)
          std::copy_n(part.rgba.begin() + row * 256 * 4, 256 * 4,
                      out.rgba.begin() + ((dy * 256 + row) * 512 + dx * 256) * 4);
      }
    if (!any) return std::nullopt;
    return out;
  }

  // The tiles a cut of `levels` must write: every place that shows some
  // of the reference.
  static std::set<Tile> ExpectedTiles(const std::map<Tile, std::string>& reference,
                                      const std::vector<WrittenLevel>& levels) {
    std::set<Tile> out;
    for (const WrittenLevel& level : levels)
      for (const auto& [at, bytes] : reference) {
        const auto [z, x, y] = at;
        if (level.TileSize == 256 && z == level.Level) out.insert(at);
        if (level.TileSize == 512 && z == level.Level + 1) out.insert({level.Level, x / 2, y / 2});
      }
    return out;
  }

  testutil::WorkingRoot root_;
  testutil::ScratchDir data_;
  const std::string src_ = data_ / "src";
  app::App app_;
};

TEST_F(MapLayoutTest, EveryLayoutSizeAndRangeHoldsThePixelsOfTheDefaultCut) {
  const auto reference = Reference();
  ASSERT_GT(reference.size(), 20u);

  struct Case {
    Settings settings;
    std::vector<int64_t> levels;  // the levels written
  } cases[] = {
      {{.layout = models::kLayoutXyz}, {14, 15, 16, 17}},
      {{.layout = models::kLayoutTms, .lowest = 15, .highest = 16}, {15, 16}},
      // 512 px: one level lower, down to one below the mosaic's lowest.
      {{.pixels = 512}, {13, 14, 15, 16}},
      {{.layout = models::kLayoutXyz, .pixels = 512, .highest = 15}, {13, 14, 15}},
      {{.layout = models::kLayoutTms, .pixels = 512, .lowest = 14}, {14, 15, 16}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Settings& s = c.settings;
    SCOPED_TRACE(s.layout + " " + std::to_string(s.pixels) + " px, levels " +
                 std::to_string(s.lowest) + "-" + std::to_string(s.highest));
    const std::string out = data_ / ("out" + std::to_string(++n));
    const models::TaskConfig config = Config(out, s);
    const int64_t id = NewTask(out, s);
    ASSERT_TRUE(Cut(id));

    auto levels = WrittenLevelsOf(config, 14);
    ASSERT_TRUE(levels);
    std::vector<int64_t> written;
    for (const WrittenLevel& level : *levels) written.push_back(level.Level);
    EXPECT_EQ(written, c.levels);

    // Only the page, its TileJSON and the tiles, each where the layout
    // puts it; the TileJSON names the layout's template and the levels.
    const auto files = Files(out);
    const std::set<Tile> expected = ExpectedTiles(reference, *levels);
    std::set<std::string> names = {"demo.html", "tiles.json"};
    if (files.contains("tiles.json")) {
      const auto json = nlohmann::json::parse(files.at("tiles.json"));
      EXPECT_EQ(json["tiles"][0], models::TileUrlOf(config, "png").Template);
      EXPECT_EQ(json["scheme"], s.layout == "tms" ? "tms" : "xyz");
      EXPECT_EQ(json["minzoom"], c.levels.front());
      EXPECT_EQ(json["maxzoom"], c.levels.back());
      EXPECT_EQ(json.value("tileSize", 256), s.pixels);
    }
    for (const auto& [z, x, y] : expected)
      names.insert(fs::relative(util::paths::TilePath(out, z, x, y, "png", models::FolderLayoutOf(config)), out)
                       .generic_string());
    std::set<std::string> got;
    for (const auto& [name, bytes] : files) got.insert(name);
    EXPECT_EQ(got, names);

    for (const auto& [z, x, y] : expected) {
      const std::string name =
          fs::relative(util::paths::TilePath(out, z, x, y, "png", models::FolderLayoutOf(config)), out)
              .generic_string();
      if (!files.contains(name)) continue;
      const auto want = Expected(reference, s.pixels, {z, x, y});
      ASSERT_TRUE(want) << name;
      const Pixels tile = Decode(files.at(name));
      EXPECT_EQ(tile.side, s.pixels) << name;
      EXPECT_TRUE(tile.rgba == want->rgba) << name << ": not the default cut's pixels";
    }

    // The record and the page follow the levels written.
    auto record = LoadTaskProgressByID(id);
    ASSERT_TRUE(record && record->Summary);
    EXPECT_EQ(record->Summary->Tiles, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(record->TileTotal, static_cast<int64_t>(expected.size()));
    ASSERT_EQ(record->Summary->Levels.size(), c.levels.size());
    EXPECT_EQ(record->Summary->Levels.front().Level, c.levels.back());
    const std::string& page = files.at("demo.html");
    EXPECT_NE(page.find("id=\"value-minLevel\">" + std::to_string(c.levels.front()) + "<"), std::string::npos);
    EXPECT_NE(page.find("id=\"value-maxLevel\">" + std::to_string(c.levels.back()) + "<"), std::string::npos);

    // Stopped half way through final cutting and resumed: the same files.
    CutAndStopAt(id, static_cast<int64_t>(expected.size()) / 2);
    ASSERT_TRUE(Cut(id));
    EXPECT_TRUE(Files(out) == files) << "the resumed cut's files differ";
  }
}

// A range the mosaic cannot fill is refused before anything is touched:
// the last result stays.
TEST_F(MapLayoutTest, ARangeBelowTheMosaicsLevelsFailsTheCutBeforeItStarts) {
  struct Case {
    Settings settings;
    std::string error;
  } cases[] = {
      {{.lowest = 12}, "最低级别 12 低于本地图的最低级别 14（可生成 14-17 级）"},
      {{.pixels = 512, .lowest = 12}, "最低级别 12 低于本地图的最低级别 13（可生成 13-16 级）"},
      {{.highest = 10}, "最高级别 10 低于本地图的最低级别 14（可生成 14-17 级）"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string out = data_ / ("refused" + std::to_string(++n));
    const int64_t id = NewTask(out, c.settings);
    testutil::WriteText(out + "/tiles/17/1_1.png", "old tile");
    Status s = Cut(id);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    auto record = LoadTaskProgressByID(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Msg, "切图准备失败！错误信息：" + c.error);
    EXPECT_EQ(Files(out), (std::map<std::string, std::string>{{"tiles/17/1_1.png", "old tile"}}));
  }
}

// Archives ignore the layout and record a tile size other than 256: their
// tiles are the folder's of the same size; gdalinfo reads a 512-px MBTiles
// at 512 px a tile.
TEST_F(MapLayoutTest, ArchivesOf512PxTilesHoldTheFolderTilesAndSayTheirSize) {
  const std::string folder = data_ / "folder512";
  ASSERT_TRUE(Cut(NewTask(folder, {.pixels = 512})));
  std::map<Tile, std::string> tiles;
  for (const auto& [name, bytes] : Files(folder)) {
    long long z, x, y;
    if (std::sscanf(name.c_str(), "tiles/%lld/%lld_%lld.png", &z, &x, &y) == 3) tiles[{z, x, y}] = bytes;
  }
  ASSERT_FALSE(tiles.empty());

  for (const char* format : {models::kOutputMbtiles, models::kOutputPmtiles}) {
    SCOPED_TRACE(format);
    const std::string out = data_ / (std::string("archive-") + format);
    ASSERT_TRUE(Cut(NewTask(out, {.format = format, .layout = models::kLayoutTms, .pixels = 512})));
    const std::string path = out + "/map." + format;
    std::string metadata;
    std::function<Result<std::optional<std::string>>(const Tile&)> get;
    std::unique_ptr<archive::MbtilesReader> mb;
    std::unique_ptr<archive::PmtilesReader> pm;
    if (std::string(format) == models::kOutputMbtiles) {
      auto r = archive::MbtilesReader::Open(path);
      ASSERT_TRUE(r) << r.error().message();
      mb = std::move(*r);
      auto rows = mb->Metadata();
      ASSERT_TRUE(rows);
      EXPECT_EQ((*rows)["tilesize"], "512");
      EXPECT_EQ((*rows)["minzoom"], "13");
      EXPECT_EQ((*rows)["maxzoom"], "16");
      get = [&](const Tile& t) { return mb->Get(static_cast<int>(std::get<0>(t)), std::get<1>(t), std::get<2>(t)); };
    } else {
      auto r = archive::PmtilesReader::Open(path);
      ASSERT_TRUE(r) << r.error().message();
      pm = std::move(*r);
      auto json = pm->Metadata();
      ASSERT_TRUE(json);
      EXPECT_NE(json->find("\"tileSize\":512"), std::string::npos) << *json;
      EXPECT_EQ(int{pm->Header().MinZoom}, 13);
      EXPECT_EQ(int{pm->Header().MaxZoom}, 16);
      get = [&](const Tile& t) { return pm->Get(static_cast<int>(std::get<0>(t)), std::get<1>(t), std::get<2>(t)); };
    }
    for (const auto& [at, bytes] : tiles) {
      auto tile = get(at);
      ASSERT_TRUE(tile && tile->has_value());
      EXPECT_EQ(**tile, bytes);
    }
  }

  // A default archive records no size.
  const std::string plain = data_ / "archive-256";
  ASSERT_TRUE(Cut(NewTask(plain, {.format = models::kOutputMbtiles})));
  auto r = archive::MbtilesReader::Open(plain + "/map.mbtiles");
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)->Metadata()->contains("tilesize"));

  if (std::system("gdalinfo --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gdalinfo is not installed";
  const std::string report = data_ / "gdalinfo.txt";
  const std::string mbtiles = data_ / "archive-mbtiles" + "/map.mbtiles";
  ASSERT_EQ(std::system(("gdalinfo '" + mbtiles + "' > '" + report + "' 2>&1").c_str()), 0) << ReadText(report);
  EXPECT_NE(ReadText(report).find("Block=512x512"), std::string::npos) << ReadText(report);
}

}  // namespace
}  // namespace velto::logic
