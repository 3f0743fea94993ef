// The rules both archive writers keep when they cannot finish: a stop, a
// tile that cannot be read, a tile list that makes no tile set. Whatever
// the cause, no file is left behind.
#include "archive/writer_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "archive/tile_fixtures.h"
#include "scratch_dir.h"
#include "util/fs.h"

namespace velto::archive {
namespace {

using testing::DistinctBytes;
using testing::FullPyramid;

using Writer = std::function<Status(const std::string&, const TilesetInfo&, std::vector<TileRef>,
                                    const ReadTile&, const WriteOptions&)>;

// One archive writer with the text each of its failure messages must begin with, before the path.
struct Format {
  const char* name;
  Writer write;
  const char* failurePrefix;
};

// Both writers run through the same cases and must fail in the same words apart from the prefix.
const Format kFormats[] = {
    {"pmtiles", WritePmtiles, "写入 PMTiles 文件失败: "},
    {"mbtiles", WriteMbtiles, "写入 MBTiles 文件失败: "},
};

// A tile set description with nothing set but the zoom range.
TilesetInfo Levels(int minZoom, int maxZoom) {
  TilesetInfo info;
  info.MinZoom = minZoom;
  info.MaxZoom = maxZoom;
  return info;
}

TEST(ArchiveWriters, StopBetweenTilesFailsWithTheStopErrorAndLeavesNoFile) {
  for (const Format& f : kFormats) {
    for (bool callerError : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (callerError ? " caller's error" : " default error"));
      testutil::ScratchDir dir;
      const std::string path = dir / "map";
      std::stop_source stop;
      int64_t reads = 0;
      WriteOptions options;
      options.stop = stop.get_token();
      // With stopped set, its error is returned as it stands; without it a default message is
      // expected, both checked below.
      if (callerError) options.stopped = [] { return Error("切图已停止"); };
      options.progress = [&](int64_t done) {
        // The stop is requested after the third tile is reported, so exactly three reads must have
        // happened: the fourth of the 21 tiles is never read.
        if (done == 3) stop.request_stop();
      };
      Status s = f.write(path, Levels(0, 2), FullPyramid(0, 2),
                         [&](const TileRef& t) -> Result<std::string> {
                           ++reads;
                           return DistinctBytes(t);
                         },
                         options);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), callerError ? "切图已停止" : "已停止");
      EXPECT_EQ(reads, 3);
      // The partly written file must be gone after the stop.
      EXPECT_FALSE(util::PathExists(path));
    }
  }
}

TEST(ArchiveWriters, FailuresNameTheFileAndLeaveNoFile) {
  // Only 2/1/1 fails to read; the message given here must reappear after the tile's name.
  auto unreadable = [](const TileRef& t) -> Result<std::string> {
    if (t.z == 2 && t.x == 1 && t.y == 1) return Fail("open 2/1/1.png: Permission denied");
    return DistinctBytes(t);
  };
  auto emptyTile = [](const TileRef& t) -> Result<std::string> {
    // An empty string for 1/1/0 must count as a failure, not as a tile.
    return t == TileRef{1, 1, 0} ? std::string() : DistinctBytes(t);
  };
  auto twice = FullPyramid(0, 2);
  // 2/3/3 is already in the pyramid, so it is now listed twice.
  twice.push_back({2, 3, 3});
  struct Case {
    const char* name;
    TilesetInfo info;
    std::vector<TileRef> tiles;
    ReadTile read;
    const char* reason;
  } cases[] = {
      {"tile unreadable", Levels(0, 2), FullPyramid(0, 2), unreadable,
       "读取瓦片 2/1/1 失败: open 2/1/1.png: Permission denied"},
      {"empty tile", Levels(0, 2), FullPyramid(0, 2), emptyTile, "瓦片 1/1/0 为空"},
      {"listed twice", Levels(0, 2), twice, testing::ReaderOf(DistinctBytes), "瓦片 2/3/3 重复"},
      {"off the grid", Levels(0, 2), {{2, 4, 0}}, testing::ReaderOf(DistinctBytes),
       "瓦片 2/4/0 不在该级别的网格内"},
      {"outside the levels", Levels(1, 2), FullPyramid(0, 2), testing::ReaderOf(DistinctBytes),
       "瓦片 0/0/0 不在级别范围内"},
      {"no tiles", Levels(0, 2), {}, testing::ReaderOf(DistinctBytes), "没有可写入的瓦片"},
  };
  // Every case against every writer: the message is the prefix, the path, then the reason, and no
  // file may remain; "off the grid" holds because level 2 has x from 0 to 3 only.
  for (const Format& f : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      testutil::ScratchDir dir;
      const std::string path = dir / "map";
      // {} gives default WriteOptions, with no stop token and no progress callback.
      Status s = f.write(path, c.info, c.tiles, c.read, {});
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), f.failurePrefix + path + ": " + c.reason);
      EXPECT_FALSE(util::PathExists(path));
    }
  }
}

}  // namespace
}  // namespace velto::archive
