// What a cut leaves, byte for byte, for every output and tile encoding: the
// tiles of a straight cut match digests taken from the program before the
// cut's tiles went through a sink (so a reshaping of the pipeline cannot
// change a byte unnoticed), and a cut stopped in the middle of final
// cutting or of packing, then resumed, leaves the very files a straight
// cut leaves, archives included.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "hold_step.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "logic/progress.h"
#include "logic/start.h"
#include "models/cut_step.h"
#include "net/content_server.h"
#include "scratch_dir.h"
#include "task/task_store.h"
#include "working_root.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using testutil::ReadText;

// Gradients, a pattern and translucent spots.
void WriteImage(const std::string& path, int w, int h, int seed) {
  auto r = imaging::Raster::Create(w, h);
  ASSERT_TRUE(r);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = r->view().At(x, y);
      p[0] = static_cast<uint8_t>((x / 40 * 30 + seed * 40) % 256);
      p[1] = static_cast<uint8_t>((y / 30 * 20 + seed * 60) % 256);
      p[2] = static_cast<uint8_t>(128 + 127 * std::sin(x / 30.0));
      p[3] = static_cast<uint8_t>((x + y) % 97 ? 255 : 90);
    }
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(imaging::EncodePngFile(path, r->view()));
}

// "z/x_y" → bytes, for a folder's tiles.
std::map<std::string, std::string> FolderTiles(const std::string& output) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(output + "/tiles")) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), output + "/tiles").generic_string();
    out[rel.substr(0, rel.rfind('.'))] = ReadText(e.path().string());
  }
  return out;
}

// The same keys read out of an archive.
std::map<std::string, std::string> ArchiveTiles(const std::string& path, bool mbtiles,
                                                const std::map<std::string, std::string>& keys) {
  std::map<std::string, std::string> out;
  std::unique_ptr<archive::MbtilesReader> mb;
  std::unique_ptr<archive::PmtilesReader> pm;
  if (mbtiles) {
    auto r = archive::MbtilesReader::Open(path);
    if (!r) return out;
    mb = std::move(*r);
  } else {
    auto r = archive::PmtilesReader::Open(path);
    if (!r) return out;
    pm = std::move(*r);
  }
  for (const auto& [key, unused] : keys) {
    int z = 0;
    long long x = 0, y = 0;
    if (std::sscanf(key.c_str(), "%d/%lld_%lld", &z, &x, &y) != 3) continue;
    auto tile = mb ? mb->Get(z, x, y) : pm->Get(z, x, y);
    if (tile && tile->has_value()) out[key] = **tile;
  }
  return out;
}

std::string Digest(const std::map<std::string, std::string>& tiles) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  for (const auto& [key, bytes] : tiles) {
    XXH3_64bits_update(state, key.data(), key.size() + 1);
    XXH3_64bits_update(state, bytes.data(), bytes.size());
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(XXH3_64bits_digest(state)));
  XXH3_freeState(state);
  return hex;
}

class OutputIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status entered = root_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
    net::ClearContentServerBase();
    WriteImage(src_ + "/1-1.png", 1000, 1000, 1);
    WriteImage(src_ + "/1-2.png", 500, 1000, 2);
    WriteImage(src_ + "/2-1.png", 1000, 400, 3);
    WriteImage(src_ + "/2-2.png", 500, 400, 4);
  }

  int64_t NewTask(const std::string& output, const std::string& format, const std::string& tile,
                  int64_t quality, bool compress) {
    fs::create_directories(output);
    models::TaskConfig c;
    c.Name = "map";
    c.StartLng = -73.98765;
    c.StartLat = 40.74321;
    c.OriginalLevel = 17;
    c.SourcePath = src_;
    c.OutputPath = output;
    c.CoordinateSystem = "wgs84";
    c.OutputFormat = format;
    c.TileFormat = tile;
    c.WebpQuality = quality;
    c.Compress = compress;
    auto id = task::Create(c);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  static Status Cut(int64_t id) {
    ::testing::internal::CaptureStdout();
    Status s = StartCutTiles(id);
    ::testing::internal::GetCapturedStdout();
    return s;
  }

  // Cuts `id` until it is held at `hold`, then stops it as the page does.
  void CutAndStopAt(int64_t id, const std::string& hold) {
    testutil::HoldAt holding(hold);
    const std::string step = hold.substr(0, hold.find('@'));
    const int64_t units = hold.ends_with("@start") ? 0 : std::stoll(hold.substr(hold.find('@') + 1));
    ::testing::internal::CaptureStdout();
    auto job = std::async(std::launch::async, [id] { return StartCutTiles(id); });
    for (int i = 0; i < 3000; ++i) {
      auto p = LoadTaskProgressByID(id);
      if (p && models::CutStepCode(p->Step) == step && p->Total > 0 && p->Done >= units) break;
      if (job.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    }
    EXPECT_TRUE(app_.Call("StopCutTiles", app::Json::array({id})).Ok) << hold;
    ::testing::internal::GetCapturedStdout();
    Status stopped = job.get();
    ASSERT_FALSE(stopped) << hold;
    EXPECT_TRUE(stopped.error().IsStopped()) << hold;
  }

  // Every file the cut left in the output folder: name → bytes.
  static std::map<std::string, std::string> Files(const std::string& output) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(output))
      if (e.is_regular_file())
        out[fs::relative(e.path(), output).generic_string()] = ReadText(e.path().string());
    return out;
  }

  testutil::WorkingRoot root_;
  testutil::ScratchDir data_;
  const std::string src_ = data_ / "src";
  app::App app_;
};

TEST_F(OutputIdentityTest, EveryOutputIsTheSameBytesStraightOrResumed) {
  struct Case {
    const char* format;
    const char* tile;
    int64_t quality;
    bool compress;
    const char* digest;  // of the tiles, as the program made them before
    // The Windows build's quantiser (no OpenMP, another compiler) picks
    // other palettes for some tiles: its palette tiles have a digest of
    // their own (the Windows checks compare their pixels with Linux's).
    const char* otherPlatformDigest = "";
  } cases[] = {
      {"folder", "png", 0, false, "e0ae0102976b09e8"},
      {"folder", "webp", 0, false, "8125faee34bd69d0"},
      {"folder", "png", 0, true, "1b8332d3b3cf69cf", "290832e6f2e91928"},
      {"mbtiles", "png", 0, false, "e0ae0102976b09e8"},
      {"pmtiles", "png", 0, false, "e0ae0102976b09e8"},
      {"mbtiles", "webp", 80, false, "56186a808144db56"},
      {"pmtiles", "webp", 0, false, "8125faee34bd69d0"},
  };
  std::map<std::string, std::string> keys;  // the tile places, from the first case
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::string(c.format) + " " + c.tile + " q" + std::to_string(c.quality) +
                             (c.compress ? " compressed" : "");
    SCOPED_TRACE(what);
    const bool archive = std::string(c.format) != "folder";
    const std::string out = data_ / ("out" + std::to_string(++n));
    const int64_t id = NewTask(out, c.format, c.tile, c.quality, c.compress);
    ASSERT_TRUE(Cut(id));
    const auto straight = Files(out);
    std::map<std::string, std::string> tiles;
    if (!archive) {
      tiles = FolderTiles(out);
      if (keys.empty()) keys = tiles;
    } else {
      tiles = ArchiveTiles(out + "/map." + c.format, std::string(c.format) == "mbtiles", keys);
      EXPECT_EQ(tiles.size(), keys.size());
    }
    const std::string digest = Digest(tiles);
    if (digest != c.otherPlatformDigest) {
      EXPECT_EQ(digest, c.digest);
    }

    // The same map cut again, stopped and resumed: the same files.
    std::vector<std::string> holds = {"cutting@40"};
    if (archive) holds.push_back("packing@30");
    for (const std::string& hold : holds) {
      SCOPED_TRACE(hold);
      CutAndStopAt(id, hold);
      ASSERT_TRUE(Cut(id));
      const auto resumed = Files(out);
      EXPECT_EQ(resumed.size(), straight.size());
      EXPECT_TRUE(resumed == straight) << "the resumed cut's files differ";
    }
  }
}

}  // namespace
}  // namespace velto::logic
