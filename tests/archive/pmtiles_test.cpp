/*
 * Checks the program's PMTiles writer and reader against the independent reader in
 * pmtiles_spec_reader.h. Tile ids are compared with known values in both directions; then archives
 * of three shapes are written, walked by the spec reader for conformance and read back tile by
 * tile through PmtilesReader, absent tiles included. Further tests check the header and metadata
 * fields derived from a TilesetInfo, the writer key kept in the metadata, the errors for files
 * that are no archive, and a data section cut short. Each test writes into its own ScratchDir.
 */
#include "archive/pmtiles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "archive/pmtiles_spec_reader.h"
#include "archive/tile_fixtures.h"
#include "scratch_dir.h"

namespace velto::archive {
namespace {

namespace spec = testing::pmtiles_spec;
using testing::DistinctBytes;
using testing::FullPyramid;
using testing::ReaderOf;
using testing::TileBlock;
using testing::TileBytes;

// The tile set description most tests share; the centre zoom follows maxZoom, and the non-ASCII
// name lets the metadata tests see text come back as written.
TilesetInfo InfoFor(int minZoom, int maxZoom) {
  TilesetInfo info;
  info.Name = "西湖";
  info.Description = "test map";
  info.MinZoom = minZoom;
  info.MaxZoom = maxZoom;
  info.West = 120.1;
  info.South = 30.2;
  info.East = 120.3;
  info.North = 30.4;
  info.CenterLng = 120.2;
  info.CenterLat = 30.3;
  info.CenterZoom = maxZoom;
  return info;
}

// The ids the published description lists, and a few more of the usual
// reference values.
TEST(PmtilesTileId, MatchesPublishedValues) {
  // Each case is checked both ways, by the program's forward function and by the spec reader's
  // inverse; e.g. 2/1/3 is id 11 because level 2 starts at id 5 and the curve puts that tile at
  // position 6 counting from 0.
  struct Case {
    int z;
    int64_t x, y;
    uint64_t id;
  } cases[] = {
      {0, 0, 0, 0},  {1, 0, 0, 1},  {1, 0, 1, 2},  {1, 1, 1, 3},
      {1, 1, 0, 4},  {2, 0, 0, 5},  {2, 1, 3, 11}, {3, 3, 0, 26},
      {12, 3423, 1763, 19078479},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.z) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y));
    EXPECT_EQ(PmtilesTileId(c.z, c.x, c.y), c.id);
    EXPECT_EQ(spec::IdToZxy(c.id), spec::Zxy(c.z, c.x, c.y));
  }
}

// Levels 0 to 3 whole: each id back to its tile by the curve's inverse.
TEST(PmtilesTileId, CoversLevelsZeroToThreeInCurveOrder) {
  // 85 = 1 + 4 + 16 + 64, the ids of levels 0 to 3, so each tile of those levels is visited once.
  for (uint64_t id = 0; id < 85; ++id) {
    const auto [z, x, y] = spec::IdToZxy(id);
    EXPECT_EQ(PmtilesTileId(z, static_cast<int64_t>(x), static_cast<int64_t>(y)), id)
        << z << "/" << x << "/" << y;
  }
}

// One parameterised archive: zoom range, tiles to write, their bytes, and the directory layout and
// sharing the written file must show.
struct RoundTrip {
  const char* name;
  int minZoom, maxZoom;
  std::vector<TileRef> tiles;
  TileBytes bytes;
  bool leaves;   // leaf directories expected
  bool shared;   // fewer contents than entries, and runs longer than one
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

// Mostly sea (one content, runs along the curve), some land (one other
// content, scattered: repeated but not consecutive), the rest distinct.
std::string SeaAndLand(const TileRef& t) {
  // Tiles with x + y a multiple of 7 get their own bytes (3/2/5); of the rest, columns with x a
  // multiple of 5 share "land" (3/5/1) and everything else shares "sea".
  if ((t.x + t.y) % 7 == 0) return DistinctBytes(t);
  if (t.x % 5 == 0) return "land";
  return "sea";
}

class PmtilesRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PmtilesRoundTrip, EveryTileReadsBack) {
  const RoundTrip& c = GetParam();
  testutil::ScratchDir dir;
  const std::string path = dir / "map.pmtiles";
  const TilesetInfo info = InfoFor(c.minZoom, c.maxZoom);
  int64_t lastProgress = 0;
  WriteOptions options;
  // Keeps only the last count reported, which must equal the number of tiles written.
  options.progress = [&](int64_t done) { lastProgress = done; };
  ASSERT_TRUE(WritePmtiles(path, info, c.tiles, ReaderOf(c.bytes), options));
  EXPECT_EQ(lastProgress, static_cast<int64_t>(c.tiles.size()));

  const spec::Archive archive = spec::Read(path);
  // Printing Problems on failure names each broken rule.
  EXPECT_TRUE(archive.Problems.empty()) << ::testing::PrintToString(archive.Problems);
  // Equal size together with the lookups below means the archive holds exactly the listed tiles
  // and nothing extra.
  ASSERT_EQ(archive.Tiles.size(), c.tiles.size());
  for (const TileRef& t : c.tiles) {
    auto it = archive.Tiles.find({t.z, t.x, t.y});
    ASSERT_NE(it, archive.Tiles.end()) << t.z << "/" << t.x << "/" << t.y;
    EXPECT_EQ(it->second, c.bytes(t));
  }
  const spec::Header& h = archive.Head;
  EXPECT_EQ(h.AddressedTiles, c.tiles.size());
  // Only the large case needs leaves, and the directory walk and the header's leaf section must
  // agree on that.
  EXPECT_EQ(archive.LeafDirectories > 0, c.leaves);
  EXPECT_EQ(h.LeafLength > 0, c.leaves);
  // Sharing shows both as fewer distinct blobs than entries and as some run longer than one.
  EXPECT_EQ(h.TileContents < h.TileEntries, c.shared);
  EXPECT_EQ(archive.LongestRun > 1, c.shared);

  auto reader = PmtilesReader::Open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  // Both readers must find the same section lengths.
  EXPECT_EQ((*reader)->Header().RootLength, h.RootLength);
  EXPECT_EQ((*reader)->Header().LeafLength, h.LeafLength);
  EXPECT_EQ((*reader)->Header().DataLength, h.DataLength);
  for (const TileRef& t : c.tiles) {
    auto got = (*reader)->Get(t.z, t.x, t.y);
    ASSERT_TRUE(got) << got.error().message();
    // The outer result carries read errors and the inner optional a missing tile; every listed
    // tile must be present.
    ASSERT_TRUE(got->has_value()) << t.z << "/" << t.x << "/" << t.y;
    EXPECT_EQ(**got, c.bytes(t));
  }
  // Absent: below, above and beside the tiles, and off the grid.
  for (auto [z, x, y] : {std::tuple{c.maxZoom + 1, 0, 0}, std::tuple{c.maxZoom, -1, 0},
                         std::tuple{c.maxZoom, 0, 1 << c.maxZoom}, std::tuple{40, 0, 0}}) {
    // Each probe must succeed and find no tile: a level past the deepest, x = -1, y one past the
    // grid at maxZoom, and level 40.
    auto got = (*reader)->Get(z, x, y);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value()) << z << "/" << x << "/" << y;
  }
}

// LeafDirectories is 240 × 150 = 36,000 tiles of level 9; the last argument names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Archives, PmtilesRoundTrip,
    ::testing::Values(
        RoundTrip{"SmallPyramid", 0, 3, FullPyramid(0, 3), DistinctBytes, false, false},
        // 36,000 tiny distinct tiles: more entries than a root may hold.
        RoundTrip{"LeafDirectories", 9, 9, TileBlock(9, 100, 340, 50, 200), DistinctBytes, true,
                  false},
        RoundTrip{"RepeatedContents", 0, 6, FullPyramid(0, 6), SeaAndLand, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PmtilesWriter, HeaderAndMetadataDescribeTheTileset) {
  // Each tile type with the code the header must carry and the format name the metadata must
  // carry.
  struct Case {
    TileType type;
    uint8_t headerType;
    const char* format;
  } cases[] = {{TileType::Png, 2, "png"}, {TileType::Webp, 4, "webp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    testutil::ScratchDir dir;
    const std::string path = dir / "map.pmtiles";
    TilesetInfo info = InfoFor(2, 3);
    info.Type = c.type;
    info.West = -73.9857;
    info.South = -40.5;
    info.East = 151.2093;
    info.North = 60.1234567;
    info.CenterZoom = 9;  // past the deepest level: brought within range
    // 4 × 2 tiles of level 2 and 4 × 2 of level 3, all with distinct bytes, so all three header
    // counts below are 16.
    auto tiles = TileBlock(2, 0, 4, 1, 3);
    auto deeper = TileBlock(3, 2, 6, 3, 5);
    tiles.insert(tiles.end(), deeper.begin(), deeper.end());
    ASSERT_TRUE(WritePmtiles(path, info, tiles, ReaderOf(DistinctBytes)));

    const spec::Archive archive = spec::Read(path);
    EXPECT_TRUE(archive.Problems.empty()) << ::testing::PrintToString(archive.Problems);
    const spec::Header& h = archive.Head;
    EXPECT_EQ(h.TileType, c.headerType);
    EXPECT_EQ(h.TileCompression, 1);
    EXPECT_EQ(h.InternalCompression, 2);
    EXPECT_EQ(h.Clustered, 1);
    EXPECT_EQ(h.MinZoom, 2);
    EXPECT_EQ(h.MaxZoom, 3);
    // Degrees times 1e7 as integers: -73.9857 gives -739857000 and 60.1234567 gives 601234567, so
    // the seventh decimal survives.
    EXPECT_EQ(h.MinLonE7, -739857000);
    EXPECT_EQ(h.MinLatE7, -405000000);
    EXPECT_EQ(h.MaxLonE7, 1512093000);
    EXPECT_EQ(h.MaxLatE7, 601234567);
    EXPECT_EQ(h.CenterLonE7, 1202000000);
    EXPECT_EQ(h.CenterLatE7, 303000000);
    // The requested centre zoom 9 comes back as the max zoom, 3.
    EXPECT_EQ(h.CenterZoom, 3);
    EXPECT_EQ(h.AddressedTiles, 16u);
    EXPECT_EQ(h.TileEntries, 16u);
    EXPECT_EQ(h.TileContents, 16u);

    auto meta = nlohmann::json::parse(archive.Metadata, nullptr, false);
    ASSERT_FALSE(meta.is_discarded()) << archive.Metadata;
    EXPECT_EQ(meta["name"], "西湖");
    EXPECT_EQ(meta["description"], "test map");
    EXPECT_EQ(meta["type"], "overlay");
    EXPECT_EQ(meta["format"], c.format);
    EXPECT_EQ(meta["minzoom"], 2);
    EXPECT_EQ(meta["maxzoom"], 3);
    // The metadata keeps the bounds as the doubles given, while the centre carries the clamped
    // zoom 3.
    EXPECT_EQ(meta["bounds"], nlohmann::json({-73.9857, -40.5, 151.2093, 60.1234567}));
    EXPECT_EQ(meta["center"], nlohmann::json({120.2, 30.3, 3}));

    auto reader = PmtilesReader::Open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    auto text = (*reader)->Metadata();
    ASSERT_TRUE(text) << text.error().message();
    // The program's reader must return the metadata text exactly as the spec reader inflated it.
    EXPECT_EQ(*text, archive.Metadata);
    const PmtilesHeader& mine = (*reader)->Header();
    EXPECT_EQ(mine.TileType, c.headerType);
    EXPECT_EQ(mine.MaxLatE7, 601234567);
    EXPECT_EQ(mine.CenterZoom, 3);
    EXPECT_TRUE(mine.Clustered);
  }
}

// The program's own key: which map wrote the file, in the metadata that
// independent readers see as valid, read back as it was written; a file
// without it reads as none.
TEST(PmtilesWriter, TheWriterKeyReadsBack) {
  testutil::ScratchDir dir;
  TilesetInfo marked = InfoFor(0, 2);
  marked.WrittenBy = "12@0123456789abcdef";
  // Runs once with a key and once without; the file name follows from whether WrittenBy is empty,
  // so the two runs write different files.
  for (const TilesetInfo& info : {marked, InfoFor(0, 2)}) {
    SCOPED_TRACE(info.WrittenBy);
    const std::string path = dir / (info.WrittenBy.empty() ? "plain.pmtiles" : "marked.pmtiles");
    ASSERT_TRUE(WritePmtiles(path, info, FullPyramid(0, 2), ReaderOf(DistinctBytes)));
    const spec::Archive archive = spec::Read(path);
    EXPECT_TRUE(archive.Problems.empty()) << ::testing::PrintToString(archive.Problems);
    auto meta = nlohmann::json::parse(archive.Metadata, nullptr, false);
    // Even with the extra key the metadata must stay a JSON object carrying the usual fields.
    ASSERT_TRUE(meta.is_object()) << archive.Metadata;
    EXPECT_EQ(meta["name"], "西湖");

    auto reader = PmtilesReader::Open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    // The outer result reports a read error; the inner optional is empty when no key was written.
    auto writer = (*reader)->WrittenBy();
    ASSERT_TRUE(writer) << writer.error().message();
    if (info.WrittenBy.empty()) {
      EXPECT_FALSE(meta.contains("velto_slice_map"));
      EXPECT_EQ(*writer, std::nullopt);
    } else {
      EXPECT_EQ(meta["velto_slice_map"], "12@0123456789abcdef");
      EXPECT_EQ(*writer, "12@0123456789abcdef");
    }
  }
}

TEST(PmtilesReader, RefusesWhatIsNoArchive) {
  testutil::ScratchDir dir;
  const std::string good = dir / "good.pmtiles";
  ASSERT_TRUE(WritePmtiles(good, InfoFor(0, 1), FullPyramid(0, 1), ReaderOf(DistinctBytes)));
  // The bytes of a valid two-level archive, altered below into broken copies.
  const std::string bytes = testutil::ReadText(good);
  std::string version2 = bytes;
  // Byte 7 holds the version.
  version2[7] = 2;
  std::string badRoot = bytes;
  badRoot[127] ^= 0x55;  // the gzip member's first byte
  struct Case {
    const char* name;
    std::string content;  // empty: no file at all
    const char* reason;
  } cases[] = {
      {"missing", "", "No such file or directory"},
      {"text", "hello, not an archive", "不是 PMTiles 文件"},
      {"version 2", version2, "不支持的 PMTiles 版本 2"},
      {"damaged root", badRoot, "根目录无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".pmtiles");
    // An empty content writes no file, which gives the missing-file case.
    if (!c.content.empty()) testutil::WriteText(path, c.content);
    auto reader = PmtilesReader::Open(path);
    ASSERT_FALSE(reader);
    const std::string& message = reader.error().message();
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the prefix and the path.
    EXPECT_EQ(message.rfind("读取 PMTiles 文件失败: " + path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

// A tile cut off by the end of the file is an error, not a missing tile.
TEST(PmtilesReader, TruncatedDataIsAnError) {
  testutil::ScratchDir dir;
  const std::string path = dir / "map.pmtiles";
  ASSERT_TRUE(WritePmtiles(path, InfoFor(0, 2), FullPyramid(0, 2), ReaderOf(DistinctBytes)));
  const spec::Header h = spec::Read(path).Head;
  // Cuts the file halfway into the data section; Open must still succeed, so the damage only shows
  // once a tile is fetched.
  std::filesystem::resize_file(path, h.DataOffset + h.DataLength / 2);
  auto reader = PmtilesReader::Open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  // With clustered data in id order, the last id's bytes sit at the end of the data section,
  // beyond the cut.
  auto last = (*reader)->Get(2, 3, 0);  // the last id of level 2
  ASSERT_FALSE(last);
  // The error must name the file.
  EXPECT_NE(last.error().message().find(path), std::string::npos);
}

}  // namespace
}  // namespace velto::archive
