// A cut into each output format and tile encoding, read back and compared
// with the folder of PNG tiles the same map makes: an archive holds the very
// bytes the folder would, a lossless WebP tile the very pixels; and a cut
// into an archive stopped while writing it leaves no archive under its final
// name (the previous one stays) and finishes it when resumed; every output
// is the same bytes as before, straight or resumed.
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <xxhash.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "logic/progress.h"
#include "logic/start.h"
#include "models/cut_step.h"
#include "net/content_server.h"
#include "hold_step.h"
#include "scratch_dir.h"
#include "task/task_store.h"
#include "util/paths.h"
#include "working_root.h"
#include "util/utf8_path.h"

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

// RGBA pixels of an encoded tile (PNG or WebP), not premultiplied.
std::vector<uint8_t> Pixels(const std::string& bytes) {
  if (bytes.starts_with("RIFF")) {
    int w = 0, h = 0;
    uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h);
    EXPECT_NE(rgba, nullptr);
    if (rgba == nullptr) return {};
    std::vector<uint8_t> out(rgba, rgba + size_t(w) * h * 4);
    WebPFree(rgba);
    return out;
  }
  auto image = imaging::DecodeImageBytes(bytes);
  EXPECT_TRUE(image) << (image ? "" : image.error().message());
  if (!image) return {};
  std::vector<uint8_t> out;
  for (int y = 0; y < image->height(); ++y) {
    const uint8_t* row = image->view().Row(y);
    out.insert(out.end(), row, row + image->width() * 4);
  }
  return out;
}

using testutil::HoldAt;

class ArchiveOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status entered = root_.Enter();
    ASSERT_TRUE(entered) << entered.error().message();
    // The built-in preview template, rendered without a server.
    net::ClearContentServerBase();
    WriteImage(src_ + "/1-1.png", 1000, 1000, 1);
    WriteImage(src_ + "/1-2.png", 500, 1000, 2);
    WriteImage(src_ + "/2-1.png", 1000, 400, 3);
    WriteImage(src_ + "/2-2.png", 500, 400, 4);
  }

  struct Settings {
    std::string format = models::kOutputFolder;
    std::string tile = models::kTilePng;
    int64_t quality = 0;
    bool compress = false;
    std::string name = "西湖/图";
    std::string deflate = models::kDeflateStored;
  };

  int64_t NewTask(const std::string& output, const Settings& s) {
    fs::create_directories(output);
    models::TaskConfig c;
    c.Name = s.name;
    c.StartLng = -73.98765;  // west of Greenwich, north of the equator
    c.StartLat = 40.74321;
    c.OriginalLevel = 17;
    c.SourcePath = src_;
    c.OutputPath = output;
    c.CoordinateSystem = "wgs84";
    c.Compress = s.compress;
    c.OutputFormat = s.format;
    c.TileFormat = s.tile;
    c.WebpQuality = s.quality;
    c.PngDeflate = s.deflate;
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

  // "z/x_y" → bytes of every tile in the output folder.
  static std::map<std::string, std::string> FolderTiles(const std::string& output) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(output + "/tiles", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string rel = fs::relative(it->path(), output + "/tiles").generic_string();
      out[rel.substr(0, rel.rfind('.'))] = ReadText(it->path().string());
    }
    return out;
  }

  // The same for an archive, asked for every tile of `expected` and for
  // a tile next to each that the folder does not hold.
  static std::map<std::string, std::string> ArchiveTiles(
      const std::string& path, const std::string& format,
      const std::map<std::string, std::string>& expected) {
    std::unique_ptr<archive::PmtilesReader> pm;
    std::unique_ptr<archive::MbtilesReader> mb;
    if (format == models::kOutputPmtiles) {
      auto r = archive::PmtilesReader::Open(path);
      EXPECT_TRUE(r) << (r ? "" : r.error().message());
      if (r) pm = std::move(*r);
    } else {
      auto r = archive::MbtilesReader::Open(path);
      EXPECT_TRUE(r) << (r ? "" : r.error().message());
      if (r) mb = std::move(*r);
    }
    std::map<std::string, std::string> out;
    if (!pm && !mb) return out;
    auto get = [&](int z, int64_t x, int64_t y) {
      return pm ? pm->Get(z, x, y) : mb->Get(z, x, y);
    };
    for (const auto& [key, bytes] : expected) {
      int z = 0;
      long long x = 0, y = 0;
      if (std::sscanf(key.c_str(), "%d/%lld_%lld", &z, &x, &y) != 3) {
        ADD_FAILURE() << "not a tile: " << key;
        continue;
      }
      for (long long dx : {0, 1000}) {
        auto tile = get(z, x + dx, y);
        EXPECT_TRUE(tile) << key;
        if (tile && tile->has_value()) {
          EXPECT_EQ(dx, 0) << "a tile the folder does not hold: " << key;
          out[key] = **tile;
        }
      }
    }
    return out;
  }

  // Cuts `id` until it is held at `hold` ("<step code>@start" or
  // "@<units>"), then stops it as the page does; the cut ends stopped.
  void CutAndStopAt(int64_t id, const std::string& hold) {
    HoldAt holding(hold);
    const std::string step = hold.substr(0, hold.find('@'));
    const int64_t units = hold.ends_with("@start") ? 0 : std::stoll(hold.substr(hold.find('@') + 1));
    ::testing::internal::CaptureStdout();
    auto job = std::async(std::launch::async, [id] { return StartCutTiles(id); });
    for (int i = 0; i < 3000; ++i) {
      auto p = LoadTaskProgressByID(id);
      if (p && models::CutStepCode(p->Step) == step && p->Total > 0 && p->Done >= units) break;
      if (job.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    }
    app::CallOutcome stopped = app_.Call("StopCutTiles", app::Json::array({id}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stopped.Ok) << hold << ": " << stopped.Error;
    ASSERT_EQ(job.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Status result = job.get();
    ASSERT_FALSE(result) << hold;
    EXPECT_TRUE(result.error().IsStopped()) << hold;
  }

  // Every file a cut left in the output folder: name → bytes.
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

// A digest of tiles by name, to compare with what the program made before.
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

TEST_F(ArchiveOutputTest, EveryFormatHoldsTheTilesOfTheFolder) {
  const std::string pngDir = data_ / "png";
  ASSERT_TRUE(Cut(NewTask(pngDir, {})));
  const auto png = FolderTiles(pngDir);
  ASSERT_GT(png.size(), 10u);
  const std::string webpDir = data_ / "webp";
  ASSERT_TRUE(Cut(NewTask(webpDir, {.tile = models::kTileWebp})));
  const auto webp = FolderTiles(webpDir);
  EXPECT_TRUE(fs::exists(webpDir + "/tiles/17") && !fs::exists(webpDir + "/tiles/17/" +
                                                               png.begin()->first.substr(3) + ".png"));
  const std::string quantizedDir = data_ / "quantized";
  ASSERT_TRUE(Cut(NewTask(quantizedDir, {.compress = true})));
  const auto quantized = FolderTiles(quantizedDir);

  // Lossless WebP: the very pixels of the PNG tiles.
  ASSERT_EQ(webp.size(), png.size());
  for (const auto& [key, bytes] : png) {
    ASSERT_TRUE(webp.contains(key)) << key;
    EXPECT_TRUE(webp.at(key).starts_with("RIFF")) << key;
    EXPECT_EQ(Pixels(webp.at(key)), Pixels(bytes)) << key;
  }

  struct Case {
    Settings settings;
    const std::map<std::string, std::string>* expected;  // nullptr: lossy WebP
    std::string mime;
  } cases[] = {
      {{.format = models::kOutputMbtiles}, &png, "png"},
      {{.format = models::kOutputPmtiles}, &png, "png"},
      {{.format = models::kOutputMbtiles, .tile = models::kTileWebp}, &webp, "webp"},
      {{.format = models::kOutputPmtiles, .tile = models::kTileWebp}, &webp, "webp"},
      {{.format = models::kOutputPmtiles, .compress = true}, &quantized, "png"},
      // The quantiser is off for WebP.
      {{.format = models::kOutputMbtiles, .tile = models::kTileWebp, .quality = 80,
        .compress = true},
       nullptr, "webp"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = data_ / ("out" + std::to_string(++n));
    SCOPED_TRACE(c.settings.format + " " + c.settings.tile + " q" +
                 std::to_string(c.settings.quality) + (c.settings.compress ? " compressed" : ""));
    const int64_t id = NewTask(out, c.settings);
    ASSERT_TRUE(Cut(id));
    // Named after the map, which cannot lead out of the folder.
    const std::string path =
        util::PathUtf8(util::Utf8Path(out) / util::Utf8Path("西湖_图." + c.settings.format));
    ASSERT_TRUE(fs::exists(util::Utf8Path(path)));
    EXPECT_FALSE(fs::exists(out + "/tiles"));
    EXPECT_TRUE(fs::exists(out + "/demo.html"));
    EXPECT_FALSE(fs::exists(root_ / ("cache/" + std::to_string(id))));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"demo.html", "tiles.json", "西湖_图." + c.settings.format}))
        << "only the archive, the page and its tiles.json";

    const auto& reference = c.expected ? *c.expected : png;
    const auto got = ArchiveTiles(path, c.settings.format, reference);
    ASSERT_EQ(got.size(), reference.size());
    for (const auto& [key, bytes] : reference) {
      if (c.expected) {
        EXPECT_EQ(got.at(key), bytes) << key;
        continue;
      }
      // Lossy: close to the PNG tile's pixels, alpha exact.
      const auto a = Pixels(got.at(key)), b = Pixels(bytes);
      ASSERT_EQ(a.size(), b.size()) << key;
      double err = 0;
      for (size_t i = 0; i < a.size(); i += 4) {
        EXPECT_EQ(a[i + 3], b[i + 3]) << key;
        for (int k = 0; k < 3; ++k) err += std::abs(int(a[i + k]) - int(b[i + k]));
      }
      EXPECT_LT(err / (a.size() / 4 * 3), 12.0) << key;
    }

    if (c.settings.compress && c.settings.tile == models::kTileWebp) {
      auto lines = LoadTaskLogLinesByID(id);
      ASSERT_TRUE(lines);
      EXPECT_TRUE(std::any_of(lines->begin(), lines->end(), [](const std::string& l) {
        return l.ends_with("WebP 切片不压缩，已跳过");
      }));
    }
    auto record = LoadTaskProgressByID(id);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->Summary);
    EXPECT_EQ(record->Summary->Archive, path);
    EXPECT_EQ(record->Summary->ArchiveBytes,
              static_cast<int64_t>(fs::file_size(util::Utf8Path(path))));
    EXPECT_EQ(record->Summary->Tiles, static_cast<int64_t>(reference.size()));
    EXPECT_EQ(record->TileTotal, static_cast<int64_t>(reference.size()));
  }
}

// The deflate forms give the pixels of the stored tiles, in folders and
// archives; JPEG tiles (.jpg in a folder, "jpg" in MBTiles' metadata, tile
// type JPEG in PMTiles) are the stored tiles laid over white, within 30 dB
// PSNR, and every archive holds the bytes of its folder.
TEST_F(ArchiveOutputTest, DeflateFormsAndJpegTilesReadBack) {
  auto cut = [&](const std::string& dir, const Settings& s) {
    const int64_t id = NewTask(dir, s);
    EXPECT_TRUE(Cut(id));
    return s.format == models::kOutputFolder ? FolderTiles(dir) : std::map<std::string, std::string>{};
  };
  const auto png = cut(data_ / "png", {});
  ASSERT_GT(png.size(), 10u);
  const auto fast = cut(data_ / "fast", {.deflate = models::kDeflateFast});
  const auto smallest = cut(data_ / "smallest", {.deflate = models::kDeflateSmallest});
  const auto jpeg = cut(data_ / "jpeg", {.tile = models::kTileJpeg});
  for (const auto* tiles : {&fast, &smallest, &jpeg}) ASSERT_EQ(tiles->size(), png.size());
  int64_t pngBytes = 0, fastBytes = 0, smallestBytes = 0;
  double squares = 0, samples = 0;
  for (const auto& [key, bytes] : png) {
    ASSERT_TRUE(fast.contains(key) && smallest.contains(key) && jpeg.contains(key)) << key;
    const std::vector<uint8_t> want = Pixels(bytes);
    EXPECT_EQ(Pixels(fast.at(key)), want) << key;
    EXPECT_EQ(Pixels(smallest.at(key)), want) << key;
    pngBytes += bytes.size(), fastBytes += fast.at(key).size(), smallestBytes += smallest.at(key).size();
    const std::vector<uint8_t> got = Pixels(jpeg.at(key));
    ASSERT_EQ(got.size(), want.size()) << key;
    for (size_t i = 0; i < want.size(); i += 4)
      for (int c = 0; c < 3; ++c) {
        const int over = (want[i + c] * want[i + 3] + 255 * (255 - want[i + 3]) + 127) / 255;
        squares += double(got[i + c] - over) * (got[i + c] - over), samples += 1;
      }
  }
  EXPECT_LT(fastBytes, pngBytes / 2);
  EXPECT_LE(smallestBytes, fastBytes);
  EXPECT_GT(10 * std::log10(255.0 * 255.0 * samples / std::max(squares, 1.0)), 30.0);
  EXPECT_TRUE(fs::exists(data_ / ("jpeg/tiles/" + jpeg.begin()->first + ".jpg")));

  struct Case {
    Settings settings;
    const std::map<std::string, std::string>* folder;  // the same map's folder
  } cases[] = {
      {{.format = models::kOutputMbtiles, .name = "map", .deflate = models::kDeflateFast}, &fast},
      {{.format = models::kOutputMbtiles, .tile = models::kTileJpeg, .name = "map"}, &jpeg},
      {{.format = models::kOutputPmtiles, .tile = models::kTileJpeg, .name = "map"}, &jpeg},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.format + " " + c.settings.tile + " " + c.settings.deflate);
    const std::string out = data_ / ("archive" + std::to_string(++n));
    cut(out, c.settings);
    const std::string path = out + "/map." + c.settings.format;
    EXPECT_TRUE(ArchiveTiles(path, c.settings.format, *c.folder) == *c.folder);
    const std::string format = c.settings.tile == models::kTileJpeg ? "jpg" : "png";
    if (c.settings.format == models::kOutputMbtiles) {
      auto reader = archive::MbtilesReader::Open(path);
      ASSERT_TRUE(reader);
      auto metadata = (*reader)->Metadata();
      ASSERT_TRUE(metadata);
      EXPECT_EQ(metadata->at("format"), format);
    } else {
      auto reader = archive::PmtilesReader::Open(path);
      ASSERT_TRUE(reader);
      EXPECT_EQ((*reader)->Header().TileType, 3);  // JPEG
      auto metadata = (*reader)->Metadata();
      ASSERT_TRUE(metadata);
      EXPECT_NE(metadata->find("\"format\":\"jpg\""), std::string::npos) << *metadata;
    }
  }
}

// Stopped while the archive is written: no archive under its final name
// and no temporary file, the previous archive untouched; the next cut
// resumes and writes the archive a straight cut writes.
TEST_F(ArchiveOutputTest, AStopWhileWritingTheArchiveLeavesThePreviousOne) {
  for (const char* format : {models::kOutputMbtiles, models::kOutputPmtiles}) {
    SCOPED_TRACE(format);
    const std::string out = data_ / (std::string("stop-") + format);
    const int64_t id = NewTask(out, {.format = format, .name = "map"});
    const std::string path = out + "/map." + format;
    // The archive of an earlier cut.
    testutil::WriteText(path, "earlier");
    std::future<Status> job;
    {
      HoldAt hold("packing@2");
      ::testing::internal::CaptureStdout();
      job = std::async(std::launch::async, [id] { return StartCutTiles(id); });
      for (int i = 0; i < 3000; ++i) {
        auto p = LoadTaskProgressByID(id);
        if (p && p->Step == models::CutStep::kPacking && p->Done >= 2) break;
        if (job.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
      }
      app::CallOutcome stopped = app_.Call("StopCutTiles", app::Json::array({id}));
      ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(stopped.Ok) << stopped.Error;
    }
    ASSERT_EQ(job.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Status result = job.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "切图已停止");
    EXPECT_EQ(ReadText(path), "earlier");
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();

    ASSERT_TRUE(Cut(id));
    const std::string resumed = ReadText(path);
    // The finished cut left nothing to resume: cut again, the map's
    // straight cut writes the same bytes (an archive records its map, so
    // another map's would differ there).
    ASSERT_TRUE(Cut(id));
    EXPECT_EQ(ReadText(path), resumed);
  }
}

// Stopped once its tiles are cut, an archive cut whose stored tiles then
// lose some (a cleaner, a full disk) cuts them again on resume: its archive holds
// every tile a straight cut holds, never fewer.
TEST_F(ArchiveOutputTest, AResumeCutsAgainTheStoredTilesThatWentMissing) {
  const std::string folder = data_ / "reference";
  ASSERT_TRUE(Cut(NewTask(folder, {})));
  const auto reference = FolderTiles(folder);
  for (const char* format : {models::kOutputMbtiles, models::kOutputPmtiles}) {
    SCOPED_TRACE(format);
    const std::string out = data_ / (std::string("tampered-") + format);
    const int64_t id = NewTask(out, {.format = format, .name = "map"});
    CutAndStopAt(id, "packing@start");

    // The last third of the bytes the stopped cut kept for its archive go
    // (its store cut short, as a full disk or a careless cleaner would).
    const std::string data = util::paths::ArchiveStoreDataPath(root_ / ("cache/" + std::to_string(id)));
    ASSERT_TRUE(fs::exists(data));
    fs::resize_file(data, fs::file_size(data) * 2 / 3);

    ASSERT_TRUE(Cut(id));
    auto lines = LoadTaskLogLinesByID(id);
    ASSERT_TRUE(lines);
    EXPECT_TRUE(std::any_of(lines->begin(), lines->end(), [](const std::string& l) {
      return l.find("上次的切片不完整") != std::string::npos;
    }));
    const std::string path = out + "/map." + format;
    const auto got = ArchiveTiles(path, format, reference);
    EXPECT_EQ(got.size(), reference.size());
    EXPECT_TRUE(got == reference) << "the resumed archive's tiles differ";
    auto record = LoadTaskProgressByID(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Step, models::CutStep::kDone);
    EXPECT_EQ(record->TileTotal, static_cast<int64_t>(reference.size()));
  }
}

// What a cut leaves, byte for byte, for every output and tile encoding: the
// tiles of a straight cut match digests taken from the program before the
// cut's tiles went through a sink (so a reshaping of the pipeline cannot
// change a byte unnoticed), and a cut stopped in the middle of final
// cutting or of packing, then resumed, leaves the very files a straight
// cut leaves, archives included.
TEST_F(ArchiveOutputTest, EveryOutputIsTheSameBytesStraightOrResumed) {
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
      // Compressed: tiles of few colours keep their own palette, the others
      // are mapped onto libimagequant's palette by the program itself.
      {"folder", "png", 0, true, "22460339e7ddac7f", "a409296de8f8d27e"},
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
    const int64_t id = NewTask(
        out, {.format = c.format, .tile = c.tile, .quality = c.quality, .compress = c.compress, .name = "map"});
    ASSERT_TRUE(Cut(id));
    const auto straight = Files(out);
    std::map<std::string, std::string> tiles;
    if (!archive) {
      tiles = FolderTiles(out);
      if (keys.empty()) keys = tiles;
    } else {
      tiles = ArchiveTiles(out + "/map." + c.format, c.format, keys);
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

// Two maps whose names make one file name (a/b and a:b both give a_b) in
// one output folder: the second cut is refused before it touches anything,
// naming the first map, whose archive stays byte for byte; the first map
// cuts over its own archive as before. An archive another working root
// wrote is replaced as before, and one whose map is gone still refused.
TEST_F(ArchiveOutputTest, AnotherMapsArchiveIsNeverReplaced) {
  std::map<std::string, std::pair<int64_t, int64_t>> maps;  // format → the two maps
  for (const char* format : {models::kOutputMbtiles, models::kOutputPmtiles}) {
    SCOPED_TRACE(format);
    const std::string out = data_ / (std::string("shared-") + format);
    const int64_t first = NewTask(out, {.format = format, .name = "a/b"});
    ASSERT_TRUE(Cut(first));
    const std::string path =
        util::PathUtf8(util::Utf8Path(out) / util::Utf8Path(std::string("a_b.") + format));
    const std::string written = ReadText(path);
    ASSERT_FALSE(written.empty());

    const int64_t second = NewTask(out, {.format = format, .name = "a:b"});
    maps[format] = {first, second};
    const std::string refused = "输出文件 " + path + " 是地图 " + std::to_string(first) +
                                "（a/b）写入的，请为本地图换一个名称或输出文件夹";
    Status s = Cut(second);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), refused);
    EXPECT_EQ(ReadText(path), written);
    auto record = LoadTaskProgressByID(second);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Msg, "切图准备失败！错误信息：" + refused);

    ASSERT_TRUE(Cut(first));
    EXPECT_EQ(ReadText(path), written);
  }

  // The same file as another working root's archive of a map with the
  // same id: replaced, and now this root's a:b's.
  const auto [first, second] = maps.at(models::kOutputMbtiles);
  const std::string path =
      util::PathUtf8(util::Utf8Path(data_ / "shared-mbtiles") / util::Utf8Path("a_b.mbtiles"));
  const std::string elsewhere = std::to_string(first) + "@0000000000000000";
  fs::remove(path);
  ASSERT_TRUE(archive::WriteMbtiles(
      path, {.Name = "a/b", .MinZoom = 0, .MaxZoom = 0, .WrittenBy = elsewhere}, {{0, 0, 0}},
      [](const archive::TileRef&) -> Result<std::string> { return std::string("t"); }));
  ASSERT_TRUE(Cut(second));
  {
    auto reader = archive::MbtilesReader::Open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    auto mark = (*reader)->WrittenBy();
    ASSERT_TRUE(mark && *mark);
    EXPECT_TRUE(mark->value().starts_with(std::to_string(second) + "@")) << mark->value();
    EXPECT_EQ(mark->value().size(), std::to_string(second).size() + 1 + 16);
  }

  // Its map deleted, the archive is still refused to the other map.
  ASSERT_TRUE(DeleteMap(second));
  Status s = Cut(first);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "输出文件 " + path + " 是已删除的地图 " + std::to_string(second) +
                                     " 写入的，请为本地图换一个名称或输出文件夹");
}

}  // namespace
}  // namespace velto::logic
