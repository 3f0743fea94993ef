// The pyramid builder against a plain model of the pyramid: every pre-tile
// below is the 2 x 2 block above it, each quarter halved with ResizeImage
// and placed on a transparent canvas, worked out level by level from the
// whole level above. The builder, fed in any order, from one thread or
// many, must write exactly those pixels, each pre-tile the moment its
// quarters are all in, and tell of each level once, top down.
#include "logic/pyramid_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pretile_test_util.h"
#include "scratch_dir.h"

namespace velto::logic {
namespace {

using Key = std::pair<int64_t, int64_t>;  // (row, col), from 1
using LevelPixels = std::map<Key, imaging::Raster>;

struct Shape {
  const char* name;
  int side;            // pre-tile side
  int64_t rows, cols;  // the source level's grid (level 18)
  int64_t lowest;
};

// Odd and even grids and sides, one level or several below.
const Shape kShapes[] = {
    {"3 x 5 down three levels", 8, 3, 5, 15},
    {"4 x 4 down two levels", 10, 4, 4, 16},
    {"odd side, 5 x 1 down four levels", 9, 5, 1, 14},
    {"1 x 1 down one level", 6, 1, 1, 17},
};

constexpr int64_t kSource = 18;

// A source pre-tile: colour and alpha vary everywhere (transparent and
// translucent pixels included), and differ from one pre-tile to the next.
imaging::Raster SourcePreTile(int side, int64_t row, int64_t col) {
  return testutil::MakeRaster(side, side, [&](int x, int y) {
    const int v = static_cast<int>(x * 37 + y * 11 + row * 53 + col * 97);
    const uint8_t alpha = (x + y + row) % 7 == 0 ? 0 : static_cast<uint8_t>(60 + v % 196);
    return testutil::Rgba{static_cast<uint8_t>(v % 256), static_cast<uint8_t>(v * 3 % 256),
                          static_cast<uint8_t>(255 - v % 256), alpha};
  });
}

// The pyramid worked out level by level: level → its pre-tiles.
std::map<int64_t, LevelPixels> Model(const Shape& s) {
  std::map<int64_t, LevelPixels> model;
  for (int64_t r = 1; r <= s.rows; ++r)
    for (int64_t c = 1; c <= s.cols; ++c) model[kSource][{r, c}] = SourcePreTile(s.side, r, c);
  int64_t rows = s.rows, cols = s.cols;
  const int half = s.side / 2;
  for (int64_t level = kSource - 1; level >= s.lowest; --level) {
    const LevelPixels& above = model[level + 1];
    rows = (rows + 1) / 2;
    cols = (cols + 1) / 2;
    for (int64_t r = 1; r <= rows; ++r)
      for (int64_t c = 1; c <= cols; ++c) {
        auto canvas = imaging::Raster::Create(s.side, s.side);
        EXPECT_TRUE(canvas);
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) {
            auto quarter = above.find({2 * r - 1 + j, 2 * c - 1 + i});
            if (quarter == above.end()) continue;
            auto small = ResizeImage(std::as_const(quarter->second).view(), half, half);
            EXPECT_TRUE(small);
            imaging::DrawSrc(canvas->view(), i * half, j * half, std::as_const(*small).view());
          }
        model[level][{r, c}] = std::move(*canvas);
      }
  }
  return model;
}

// The pre-tiles below the source whose quarters are all in once the
// source pre-tiles `fed` are: level → keys.
std::map<int64_t, std::set<Key>> Filled(const Shape& s, const std::set<Key>& fed) {
  std::map<int64_t, std::set<Key>> filled;
  std::set<Key> above = fed;
  int64_t rows = s.rows, cols = s.cols;
  for (int64_t level = kSource - 1; level >= s.lowest; --level) {
    const int64_t aboveRows = rows, aboveCols = cols;
    rows = (rows + 1) / 2;
    cols = (cols + 1) / 2;
    std::set<Key>& here = filled[level];
    for (int64_t r = 1; r <= rows; ++r)
      for (int64_t c = 1; c <= cols; ++c) {
        bool all = true;
        for (int64_t ar = 2 * r - 1; ar <= std::min(2 * r, aboveRows); ++ar)
          for (int64_t ac = 2 * c - 1; ac <= std::min(2 * c, aboveCols); ++ac)
            all = all && above.contains({ar, ac});
        if (all) here.insert({r, c});
      }
    above = here;
  }
  return filled;
}

// The pre-tiles of the cache below the source: level → keys.
std::map<int64_t, std::set<Key>> Written(const std::string& cache, const Shape& s) {
  std::map<int64_t, std::set<Key>> written;
  for (int64_t level = kSource - 1; level >= s.lowest; --level) {
    written[level];
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(util::paths::PreTileLevelDir(cache, level), ec)) {
      const std::string name = e.path().filename().string();
      const size_t dash = name.find('-');
      if (dash == std::string::npos || !name.ends_with(".vpt")) continue;
      written[level].insert({std::stoll(name.substr(0, dash)), std::stoll(name.substr(dash + 1))});
    }
  }
  return written;
}

// Every pre-tile of the model below the source is in the cache with its
// very pixels.
void ExpectModelPixels(const std::string& cache, const Shape& s,
                       const std::map<int64_t, LevelPixels>& model) {
  for (const auto& [level, tiles] : model) {
    if (level == kSource) continue;
    for (const auto& [key, want] : tiles) {
      SCOPED_TRACE("level " + std::to_string(level) + " pre-tile " + std::to_string(key.first) +
                   "-" + std::to_string(key.second));
      const imaging::Raster got = testutil::ReadPreTileFile(
          util::paths::PreTilePath(cache, level, key.first, key.second));
      ASSERT_EQ(got.width(), s.side);
      ASSERT_EQ(got.height(), s.side);
      EXPECT_EQ(std::memcmp(got.pixels(), want.pixels(), static_cast<size_t>(s.side) * s.side * 4), 0);
    }
  }
}

std::vector<Key> ShuffledSource(const Shape& s, unsigned seed) {
  std::vector<Key> order;
  for (int64_t r = 1; r <= s.rows; ++r)
    for (int64_t c = 1; c <= s.cols; ++c) order.push_back({r, c});
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

PyramidShape ShapeIn(const std::string& cache, const Shape& s) {
  return PyramidShape{.CacheDir = cache,
                      .PreTileSize = s.side,
                      .Source = {.Level = kSource, .MaxRow = s.rows, .MaxCol = s.cols},
                      .Lowest = s.lowest};
}

// Fed one pre-tile at a time in a shuffled order, the builder has written
// after each exactly the pre-tiles below whose quarters are all in; each
// level is told of once, top down, when its last pre-tile is there; and
// the pixels are the model's.
TEST(PyramidBuilder, WritesEachPreTileBelowOnceItsQuartersAreAllIn) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    testutil::ScratchDir dir;
    const std::string cache = dir / "cache";
    const auto model = Model(s);

    int64_t writes = 0;
    std::vector<models::PreTilesInfo> done;
    PyramidBuilder builder(
        ShapeIn(cache, s),
        {.PreTileWritten = [&] { ++writes; },
         .LevelDone =
             [&](const models::PreTilesInfo& level) {
               // Its last pre-tile is written; the level above was told first.
               EXPECT_EQ(Written(cache, s)[level.Level].size(),
                         static_cast<size_t>(level.MaxRow * level.MaxCol));
               if (!done.empty()) {
                 EXPECT_EQ(level.Level, done.back().Level - 1);
               }
               done.push_back(level);
             }},
        /*ownWorker=*/false);

    std::set<Key> fed;
    for (const Key& key : ShuffledSource(s, 7)) {
      const imaging::Raster tile = SourcePreTile(s.side, key.first, key.second);
      ASSERT_TRUE(builder.Add(key.first, key.second, tile.view()));
      fed.insert(key);
      ASSERT_EQ(Written(cache, s), Filled(s, fed)) << "after " << key.first << "-" << key.second;
    }
    ASSERT_TRUE(builder.Finish());

    ASSERT_EQ(done.size(), static_cast<size_t>(kSource - s.lowest));
    EXPECT_EQ(done, builder.Levels());
    int64_t total = 0;
    for (const models::PreTilesInfo& level : done) {
      // The model's last pre-tile of the level is its bottom-right corner.
      EXPECT_EQ(Key(level.MaxRow, level.MaxCol), model.at(level.Level).rbegin()->first);
      total += level.MaxRow * level.MaxCol;
    }
    EXPECT_EQ(writes, total);
    ExpectModelPixels(cache, s, model);
  }
}

// Many threads feeding at once, or one feeding while the builder's own
// worker makes the levels below: the same pixels, every level told of.
TEST(PyramidBuilder, ManyFeedersOrItsOwnWorkerMakeTheModelsPyramid) {
  struct Mode {
    const char* name;
    int feeders;
    bool ownWorker;
  } modes[] = {{"four feeders", 4, false}, {"own worker", 1, true}};
  for (const Mode& mode : modes) {
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(std::string(mode.name) + ", " + s.name);
      testutil::ScratchDir dir;
      const std::string cache = dir / "cache";
      std::atomic<int64_t> writes{0};
      std::mutex mu;
      std::vector<int64_t> done;
      {
        PyramidBuilder builder(ShapeIn(cache, s),
                               {.PreTileWritten = [&] { ++writes; },
                                .LevelDone =
                                    [&](const models::PreTilesInfo& level) {
                                      std::lock_guard lock(mu);
                                      done.push_back(level.Level);
                                    }},
                               mode.ownWorker);
        const std::vector<Key> order = ShuffledSource(s, 11);
        std::vector<std::thread> feeders;
        for (int f = 0; f < mode.feeders; ++f)
          feeders.emplace_back([&, f] {
            for (size_t k = static_cast<size_t>(f); k < order.size(); k += mode.feeders) {
              const imaging::Raster tile = SourcePreTile(s.side, order[k].first, order[k].second);
              EXPECT_TRUE(builder.Add(order[k].first, order[k].second, tile.view()));
            }
          });
        for (auto& t : feeders) t.join();
        ASSERT_TRUE(builder.Finish());
      }
      std::vector<int64_t> topDown;
      int64_t total = 0;
      const std::vector<Key> all = ShuffledSource(s, 0);
      for (const auto& [level, keys] : Filled(s, std::set<Key>(all.begin(), all.end()))) {
        topDown.insert(topDown.begin(), level);
        total += static_cast<int64_t>(keys.size());
      }
      EXPECT_EQ(done, topDown);
      EXPECT_EQ(writes.load(), total);
      ExpectModelPixels(cache, s, Model(s));
    }
  }
}

// A pre-tile that cannot be written fails the call that filled it, and
// every call after it, with the same error; with the builder's own worker
// the failure comes back from Finish and from the next Add.
TEST(PyramidBuilder, TheFirstFailureIsEveryLaterAnswer) {
  const Shape s = {"2 x 2 down two levels", 8, 2, 2, 16};
  for (const bool ownWorker : {false, true}) {
    SCOPED_TRACE(ownWorker ? "own worker" : "inline");
    testutil::ScratchDir dir;
    const std::string cache = dir / "cache";
    // A file where level 17's folder goes.
    testutil::WriteText(util::paths::PreTileLevelDir(cache, 17), "in the way");
    PyramidBuilder builder(ShapeIn(cache, s), {}, ownWorker);
    const imaging::Raster tile = SourcePreTile(s.side, 1, 1);
    for (int64_t r = 1; r <= 2; ++r)
      for (int64_t c = 1; c <= 2; ++c) {
        const Status added = builder.Add(r, c, tile.view());
        // Level 17's one pre-tile fills with the last of the four.
        if (!ownWorker) {
          EXPECT_EQ(static_cast<bool>(added), r * c < 4);
        }
      }
    const Status finished = builder.Finish();
    ASSERT_FALSE(finished);
    EXPECT_NE(finished.error().message().find(util::paths::PreTileLevelDir(cache, 17)),
              std::string::npos)
        << finished.error().message();
    const Status later = builder.Add(1, 1, tile.view());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), finished.error().message());
    EXPECT_FALSE(std::filesystem::exists(util::paths::PreTileLevelDir(cache, 16)));
  }
}

}  // namespace
}  // namespace velto::logic
