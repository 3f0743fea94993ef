// The two tile sinks: what they record, what a resumed cut finds held, and
// an archive's part store that a kill cut short.
#include "logic/tile_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "models/task_config.h"
#include "scratch_dir.h"
#include "util/paths.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

// A palette PNG's header says colour type 3 in byte 25.
std::string FakePng(char colourType, size_t size) {
  std::string bytes(std::max<size_t>(size, 26), 'x');
  bytes[25] = colourType;
  return bytes;
}

std::vector<std::pair<int64_t, int64_t>> Places(const std::vector<HeldTile>& held) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& t : held) out.emplace_back(t.X, t.Y);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TileSinkTest, AFolderSinkRecordsWhatItWroteAndFindsItAgainOnResume) {
  testutil::ScratchDir dir;
  const std::string root = dir / "staging";
  {
    auto sink = MakeFolderSink(root, "png", false);
    ASSERT_TRUE(sink->Put({17, 5, 7}, FakePng(6, 100), TileKind::kPng));
    ASSERT_TRUE(sink->Put({17, 6, 7}, FakePng(3, 40), TileKind::kPalettePng));
    ASSERT_TRUE(sink->Put({16, 2, 3}, FakePng(3, 30), TileKind::kPalettePng));
    // The same place again replaces the tile.
    ASSERT_TRUE(sink->Put({17, 5, 7}, FakePng(6, 120), TileKind::kPng));
    const SinkRecord record = sink->Record();
    EXPECT_EQ(record.Tiles, 3);
    EXPECT_EQ(record.Bytes, 120 + 40 + 30);
    EXPECT_EQ(record.Levels.at(17).Tiles, 2);
    EXPECT_EQ(record.Levels.at(17).Kinds[static_cast<size_t>(TileKind::kPalettePng)], 1);
    EXPECT_EQ(testutil::ReadText(util::paths::TilePath(root, 17, 5, 7, "png")).size(), 120u);
  }
  // What a stopped cut left is held by the next one, kinds read back.
  testutil::WriteText(root + "/tiles/17/notes.txt", "the user's");
  auto resumed = MakeFolderSink(root, "png", true);
  EXPECT_EQ(Places(resumed->Held(17)), (std::vector<std::pair<int64_t, int64_t>>{{5, 7}, {6, 7}}));
  const SinkRecord record = resumed->Record();
  EXPECT_EQ(record.Tiles, 3);
  EXPECT_EQ(record.Bytes, 190);
  EXPECT_EQ(record.Levels.at(16).Kinds[static_cast<size_t>(TileKind::kPalettePng)], 1);
  EXPECT_EQ(record.Levels.at(17).Kinds[static_cast<size_t>(TileKind::kPng)], 1);
  auto committed = resumed->Commit({});
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->Tiles, 3);
  EXPECT_TRUE(committed->ArchivePart.empty());
}

// Tiles put into the part store are held after the sink is gone (a stop, a
// kill); a store cut short keeps the whole records whose bytes are there;
// a fresh cut starts with an empty store; the commit writes an archive
// that holds every tile.
TEST(TileSinkTest, AnArchiveSinkKeepsItsStoreAcrossRunsAndWritesTheArchive) {
  for (const char* format : {models::kOutputMbtiles, models::kOutputPmtiles}) {
    SCOPED_TRACE(format);
    testutil::ScratchDir dir;
    const std::string cache = dir / "cache";
    fs::create_directories(cache);
    {
      auto sink = MakeArchiveSink(cache, format, false);
      ASSERT_TRUE(sink) << sink.error().message();
      for (int64_t x = 0; x < 4; ++x)
        ASSERT_TRUE((*sink)->Put({3, x, 1}, std::string(100 + x, char('a' + x)), TileKind::kPng));
      ASSERT_TRUE((*sink)->Put({2, 0, 0}, "top", TileKind::kPng));
    }
    const std::string data = util::paths::ArchiveStoreDataPath(cache);
    const std::string index = util::paths::ArchiveStoreIndexPath(cache);
    // A kill in the middle of the last tile: half its bytes, half its record.
    fs::resize_file(data, fs::file_size(data) - 2);
    fs::resize_file(index, fs::file_size(index) - 7);
    {
      auto sink = MakeArchiveSink(cache, format, true);
      ASSERT_TRUE(sink) << sink.error().message();
      EXPECT_EQ((*sink)->Held(2).size(), 0u);
      EXPECT_EQ(Places((*sink)->Held(3)),
                (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
      // The cut goes on where it was; a tile put again replaces the held one.
      ASSERT_TRUE((*sink)->Put({2, 0, 0}, "top", TileKind::kPng));
      ASSERT_TRUE((*sink)->Put({3, 0, 1}, "redone", TileKind::kPng));
    }
    auto sink = MakeArchiveSink(cache, format, true);
    ASSERT_TRUE(sink);
    EXPECT_EQ((*sink)->Record().Tiles, 5);
    CommitOptions options;
    options.Tileset.Name = "map";
    options.Tileset.MinZoom = 2;
    options.Tileset.MaxZoom = 3;
    options.ArchivePart = dir / "map.part";
    int64_t lastDone = -1, lastTotal = -1;
    options.Progress = [&](int64_t done, int64_t total) {
      lastDone = done;
      lastTotal = total;
    };
    auto committed = (*sink)->Commit(options);
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_EQ(committed->Tiles, 5);
    EXPECT_EQ(lastDone, 5);
    EXPECT_EQ(lastTotal, 5);
    EXPECT_EQ(committed->ArchiveBytes, static_cast<int64_t>(fs::file_size(options.ArchivePart)));
    auto get = [&](int z, int64_t x, int64_t y) -> std::string {
      if (std::string(format) == models::kOutputMbtiles) {
        auto r = archive::MbtilesReader::Open(options.ArchivePart);
        auto t = r ? (*r)->Get(z, x, y) : Result<std::optional<std::string>>{};
        return t && t->has_value() ? **t : "";
      }
      auto r = archive::PmtilesReader::Open(options.ArchivePart);
      auto t = r ? (*r)->Get(z, x, y) : Result<std::optional<std::string>>{};
      return t && t->has_value() ? **t : "";
    };
    EXPECT_EQ(get(3, 0, 1), "redone");
    EXPECT_EQ(get(3, 3, 1), std::string(103, 'd'));
    EXPECT_EQ(get(2, 0, 0), "top");

    // A stop while the archive is written: a stop, and no archive left.
    std::stop_source stop;
    stop.request_stop();
    options.Stop = stop.get_token();
    options.ArchivePart = dir / "stopped.part";
    auto stopped = (*sink)->Commit(options);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().IsStopped());
    EXPECT_FALSE(fs::exists(options.ArchivePart));

    // A cut that starts afresh does not hold what an earlier one stored.
    auto fresh = MakeArchiveSink(cache, format, false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*fresh)->Record().Tiles, 0);
    EXPECT_EQ(fs::file_size(data), 0u);
  }
}

}  // namespace
}  // namespace velto::logic
