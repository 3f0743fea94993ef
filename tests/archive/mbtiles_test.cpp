/*
 * Tests the MBTiles writer and reader together. Tiles written from a tile list and a per-tile byte
 * source must read back by XYZ coordinates, while the SQLite rows hold TMS row numbers. Metadata
 * rows, including the optional writer and attribution rows, must read back as written. An existing
 * file must not be overwritten, and inputs that are not MBTiles must be refused with a message
 * naming the path. When gdalinfo is on the PATH, GDAL must see the levels as one raster with
 * overviews. The expected bytes of each tile come from the same function that fed the writer.
 */
#include "archive/mbtiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <tuple>

#include "archive/tile_fixtures.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "scratch_dir.h"
#include "util/fs.h"
#include "util/geo.h"
#include "util/process.h"
#include "util/sys_file.h"
#include "util/open_folder.h"

namespace velto::archive {
namespace {

using testing::DistinctBytes;
using testing::ReaderOf;
using testing::TileBlock;

// The small South and the negative center longitude check number formatting: the metadata test
// expects them back as 1.5e-05 and -0.5.
TilesetInfo Info() {
  TilesetInfo info;
  info.Name = "西湖";
  info.Description = "test map";
  info.Type = TileType::Webp;
  info.MinZoom = 1;
  info.MaxZoom = 4;
  info.West = 120.1;
  info.South = 1.5e-05;
  info.East = 120.3;
  info.North = 30.25;
  info.CenterLng = -0.5;
  info.CenterLat = 30.3;
  info.CenterZoom = 3;
  return info;
}

std::vector<TileRef> SomeTiles() {
  std::vector<TileRef> tiles = {{1, 1, 0}, {2, 3, 1}, {2, 2, 1}};
  for (auto block : {TileBlock(3, 4, 7, 1, 4), TileBlock(4, 9, 13, 3, 6)})
    tiles.insert(tiles.end(), block.begin(), block.end());
  return tiles;
}

// The rows the file holds, as (level, column, row) straight from SQLite.
std::set<std::tuple<int, int64_t, int64_t>> RawRows(const std::string& path) {
  // Reads the tiles table directly rather than through MbtilesReader, so the stored row numbers
  // are seen untranslated. If opening or preparing fails, the set comes back empty and the
  // comparison fails. sqlite3_finalize and sqlite3_close both accept a null handle, and close also
  // releases a handle left by a failed open.
  std::set<std::tuple<int, int64_t, int64_t>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT zoom_level, tile_column, tile_row FROM tiles", -1, &s, nullptr);
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW)
      rows.emplace(sqlite3_column_int(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return rows;
}

TEST(Mbtiles, EveryTileReadsBackByXyzAndIsStoredByTmsRow) {
  testutil::ScratchDir dir;
  const std::string path = dir / "map.mbtiles";
  const auto tiles = SomeTiles();
  std::vector<int64_t> progress;
  WriteOptions options;
  // The callback is expected once per tile, with the last call reporting the full count.
  options.progress = [&](int64_t done) { progress.push_back(done); };
  Status written = WriteMbtiles(path, Info(), tiles, ReaderOf(DistinctBytes), options);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(progress.size(), tiles.size());
  EXPECT_EQ(progress.back(), static_cast<int64_t>(tiles.size()));

  std::set<std::tuple<int, int64_t, int64_t>> tms;
  // TMS counts rows from the south, so row = 2^z - 1 - y. Tile 1/1/0 is stored at row 1, and 2/3/1
  // at row 2.
  for (const TileRef& t : tiles) tms.emplace(t.z, t.x, (int64_t{1} << t.z) - 1 - t.y);
  EXPECT_EQ(RawRows(path), tms);

  auto reader = MbtilesReader::Open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  for (const TileRef& t : tiles) {
    // The outer result carries a read error; the inner optional is empty when no tile is stored
    // there.
    auto got = (*reader)->Get(t.z, t.x, t.y);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(got->has_value()) << t.z << "/" << t.x << "/" << t.y;
    EXPECT_EQ(**got, DistinctBytes(t));
  }
  // 1/1/1 is the TMS row of the stored 1/1/0: XYZ must not find it there.
  for (auto [z, x, y] : {std::tuple{1, 1, 1}, std::tuple{5, 0, 0}, std::tuple{2, -1, 0},
                         std::tuple{2, 0, 4}, std::tuple{70, 0, 0}}) {
    auto got = (*reader)->Get(z, x, y);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(got->has_value()) << z << "/" << x << "/" << y;
  }
}

TEST(Mbtiles, MetadataRowsDescribeTheTileset) {
  testutil::ScratchDir dir;
  const std::string path = dir / "map.mbtiles";
  ASSERT_TRUE(WriteMbtiles(path, Info(), SomeTiles(), ReaderOf(DistinctBytes)));
  auto reader = MbtilesReader::Open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  auto metadata = (*reader)->Metadata();
  ASSERT_TRUE(metadata) << metadata.error().message();
  // Bounds read west,south,east,north and center reads lng,lat,zoom. These nine rows are the count
  // the next test expects for a file without a writer row.
  const std::map<std::string, std::string> expected = {
      {"name", "西湖"},
      {"description", "test map"},
      {"format", "webp"},
      {"bounds", "120.1,1.5e-05,120.3,30.25"},
      {"center", "-0.5,30.3,3"},
      {"minzoom", "1"},
      {"maxzoom", "4"},
      {"type", "overlay"},
      {"version", "1"},
  };
  EXPECT_EQ(*metadata, expected);
}

// The program's own row: which map wrote the file, read back as it was
// written; a file without one reads as none.
TEST(Mbtiles, TheWriterRowReadsBack) {
  testutil::ScratchDir dir;
  TilesetInfo marked = Info();
  marked.WrittenBy = "12@0123456789abcdef";
  for (const TilesetInfo& info : {marked, Info()}) {
    SCOPED_TRACE(info.WrittenBy);
    const std::string path = dir / (info.WrittenBy.empty() ? "plain.mbtiles" : "marked.mbtiles");
    ASSERT_TRUE(WriteMbtiles(path, info, SomeTiles(), ReaderOf(DistinctBytes)));
    auto reader = MbtilesReader::Open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    auto metadata = (*reader)->Metadata();
    ASSERT_TRUE(metadata) << metadata.error().message();
    // A non-empty WrittenBy adds a tenth row under velto_slice_map. An empty one writes no row,
    // and WrittenBy() then gives nullopt instead of an error.
    EXPECT_EQ(metadata->size(), info.WrittenBy.empty() ? 9u : 10u);
    auto writer = (*reader)->WrittenBy();
    ASSERT_TRUE(writer) << writer.error().message();
    if (info.WrittenBy.empty()) {
      EXPECT_FALSE(metadata->contains("velto_slice_map"));
      EXPECT_EQ(*writer, std::nullopt);
    } else {
      EXPECT_EQ(metadata->at("velto_slice_map"), "12@0123456789abcdef");
      EXPECT_EQ(*writer, "12@0123456789abcdef");
    }
  }
}

// A credit line is a metadata row of its own when there is one; a map
// without one keeps the rows it always had.
TEST(Mbtiles, AnAttributionIsARowOnlyWhenSet) {
  testutil::ScratchDir dir;
  TilesetInfo credited = Info();
  credited.Attribution = "© 测绘院";
  for (const TilesetInfo& info : {credited, Info()}) {
    SCOPED_TRACE(info.Attribution);
    const std::string path = dir / (info.Attribution.empty() ? "plain.mbtiles" : "credited.mbtiles");
    ASSERT_TRUE(WriteMbtiles(path, info, SomeTiles(), ReaderOf(DistinctBytes)));
    auto reader = MbtilesReader::Open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    auto metadata = (*reader)->Metadata();
    ASSERT_TRUE(metadata) << metadata.error().message();
    // The attribution row must exist exactly when Attribution is non-empty.
    EXPECT_EQ(metadata->contains("attribution"), !info.Attribution.empty());
    if (!info.Attribution.empty()) {
      EXPECT_EQ(metadata->at("attribution"), "© 测绘院");
    }
  }
}

TEST(Mbtiles, AnExistingFileIsLeftAlone) {
  testutil::ScratchDir dir;
  const std::string path = dir / "map.mbtiles";
  testutil::WriteText(path, "someone else's");
  // Writing must fail, leave the prior content intact, and name the path in the message.
  Status s = WriteMbtiles(path, Info(), SomeTiles(), ReaderOf(DistinctBytes));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "写入 MBTiles 文件失败: " + path + ": 文件已存在");
  EXPECT_EQ(testutil::ReadText(path), "someone else's");
}

TEST(MbtilesReader, RefusesWhatIsNoMbtilesFile) {
  testutil::ScratchDir dir;
  const std::string other = dir / "other.sqlite";
  {
    sqlite3* db = nullptr;
    // A valid SQLite database without a tiles table, to tell "not a database" apart from "not
    // MBTiles".
    sqlite3_open(other.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE things (a integer)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string text = dir / "text.mbtiles";
  // Non-empty, since SQLite opens a zero-length file as a fresh empty database.
  testutil::WriteText(text, std::string(4096, 'x'));
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir / "missing.mbtiles", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {text, "不是 MBTiles 文件: file is not a database"},
      {other, "不是 MBTiles 文件: no such table: tiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto reader = MbtilesReader::Open(c.path);
    ASSERT_FALSE(reader);
    const std::string& message = reader.error().message();
    // rfind(prefix, 0) == 0 is a starts-with test for the fixed prefix and path. The reason after
    // it is only checked to appear, since system wording may carry more.
    EXPECT_EQ(message.rfind("读取 MBTiles 文件失败: " + c.path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

std::string OnPath(const std::string& program) { return util::FindInPath(program); }

// GDAL, as users' GIS tools open the file: a raster whose full size is the
// tiles of the deepest level and one overview per level above.
TEST(Mbtiles, GdalinfoSeesThePyramid) {
  const std::string gdalinfo = OnPath("gdalinfo");
  if (gdalinfo.empty()) GTEST_SKIP() << "gdalinfo is not on the PATH";
  testutil::ScratchDir dir;
  const std::string path = dir / "map.mbtiles";

  // Level 5 columns 20..23 and rows 11..12 (4 x 2 tiles, 1024 x 512
  // pixels), levels 3 and 4 above: the bounds are those tiles' edges, so
  // that GDAL's extent from the bounds and from the tiles agree.
  constexpr int kMin = 3, kMax = 5, kX0 = 20, kX1 = 24, kY0 = 11, kY1 = 13;
  // Tile-edge pixels (20*256, 11*256) and (24*256, 13*256) at level 5 give the exact corners of
  // the 4 x 2 block.
  const util::LngLat northWest = util::PixelToLngLat(kMax, kX0 * 256.0, kY0 * 256.0);
  const util::LngLat southEast = util::PixelToLngLat(kMax, kX1 * 256.0, kY1 * 256.0);
  TilesetInfo info;
  info.Name = "gdal";
  info.MinZoom = kMin;
  info.MaxZoom = kMax;
  info.West = northWest.Lng;
  info.North = northWest.Lat;
  info.East = southEast.Lng;
  info.South = southEast.Lat;
  std::vector<TileRef> tiles;
  for (int z = kMin; z <= kMax; ++z) {
    // Each higher level shifts the block right by the level difference, with end arguments one
    // past the last index. Level 4 covers columns 10..11 and rows 5..6; level 3 covers column 5
    // and rows 2..3.
    const int shift = kMax - z;
    auto level = TileBlock(z, kX0 >> shift, ((kX1 - 1) >> shift) + 1, kY0 >> shift,
                           ((kY1 - 1) >> shift) + 1);
    tiles.insert(tiles.end(), level.begin(), level.end());
  }
  auto raster = imaging::Raster::Create(256, 256);
  ASSERT_TRUE(raster);
  // A single gradient tile: red from the low byte of the pixel index, blue from the high byte,
  // fixed green, opaque alpha.
  for (int i = 0; i < 256 * 256; ++i) {
    uint8_t* px = raster->pixels() + i * 4;
    px[0] = static_cast<uint8_t>(i);
    px[1] = 120;
    px[2] = static_cast<uint8_t>(i >> 8);
    px[3] = 255;
  }
  auto png = imaging::EncodePng(raster->view());
  ASSERT_TRUE(png) << png.error().message();
  // The byte source returns the same PNG for every tile position.
  Status written = WriteMbtiles(path, info, tiles, [&](const TileRef&) -> Result<std::string> {
    return *png;
  });
  ASSERT_TRUE(written) << written.error().message();

  auto run = util::RunProcess(gdalinfo, {path});
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->Succeeded()) << run->Output;
  // Full size at level 5, then halved per level up to level 3.
  const int width = (kX1 - kX0) * 256, height = (kY1 - kY0) * 256;
  EXPECT_NE(run->Output.find("Size is " + std::to_string(width) + ", " + std::to_string(height)),
            std::string::npos)
      << run->Output;
  std::string overviews = "Overviews: ";
  for (int z = kMax - 1; z >= kMin; --z) {
    const int scale = 1 << (kMax - z);
    if (z != kMax - 1) overviews += ", ";
    overviews += std::to_string(width / scale) + "x" + std::to_string(height / scale);
  }
  EXPECT_NE(run->Output.find(overviews), std::string::npos) << run->Output;
  EXPECT_NE(run->Output.find("Driver: MBTiles"), std::string::npos) << run->Output;
}

}  // namespace
}  // namespace velto::archive
