#include "util/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/utf8_path.h"

namespace velto::util::paths {
namespace {

// A tile's path below its tiles folder names the tile only in the form
// TilePath writes; the preview server's addresses, the archive's list and
// the resume check all read it so.
TEST(TilePathTest, ParsesOnlyTheFormTilePathWrites) {
  struct Case {
    const char* path;
    std::optional<ParsedTilePath> want;
  } cases[] = {
      {"12/3_4.png", ParsedTilePath{.Z = 12, .X = 3, .Y = 4, .Ext = "png"}},
      {"0/0_0.webp", ParsedTilePath{.Z = 0, .X = 0, .Y = 0, .Ext = "webp"}},
      {"30/1073741823_0.png", ParsedTilePath{.Z = 30, .X = 1073741823, .Y = 0, .Ext = "png"}},
      {"12\\3_4.png", ParsedTilePath{.Z = 12, .X = 3, .Y = 4, .Ext = "png"}},
      {"3/7_7.jpg", ParsedTilePath{.Z = 3, .X = 7, .Y = 7, .Ext = "jpg"}},
      {"3/8_7.png", std::nullopt},           // beyond the level's 2^3 columns
      {"3/7_8.png", std::nullopt},           // and rows
      {"31/0_0.png", std::nullopt},          // deeper than a web map goes
      {"12/03_4.png", std::nullopt},         // a leading zero
      {"012/3_4.png", std::nullopt},
      {"12/+3_4.png", std::nullopt},
      {"12/-3_4.png", std::nullopt},
      {"12/3_4.PNG", std::nullopt},          // TilePath writes lower case
      {"12/3_4", std::nullopt},
      {"12/3_4.", std::nullopt},
      {"12/3-4.png", std::nullopt},
      {"12/3_4_5.png", std::nullopt},
      {"12/3_4.png.part", std::nullopt},
      {"12/3.5_4.png", std::nullopt},
      {"12/_4.png", std::nullopt},
      {"12/3_.png", std::nullopt},
      {"3_4.png", std::nullopt},             // no level
      {"x/3_4.png", std::nullopt},
      {"12/3_4.png/x", std::nullopt},
      {"12/99999999999999999999_4.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = ParseTilePath(c.path);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Z, c.want->Z);
    EXPECT_EQ(got->X, c.want->X);
    EXPECT_EQ(got->Y, c.want->Y);
    EXPECT_EQ(got->Ext, c.want->Ext);
  }
}

// What TilePath writes reads back as the same tile.
TEST(TilePathTest, TilePathReadsBack) {
  const std::string root = "/o/tiles.5.part";
  const std::string path = TilePath(root, 18, 215037, 112394, "webp");
  const std::string rel = PathUtf8(Utf8Path(path).lexically_relative(Utf8Path(TilesDir(root))));
  const auto tile = ParseTilePath(rel);
  ASSERT_TRUE(tile) << rel;
  EXPECT_EQ(tile->Z, 18);
  EXPECT_EQ(tile->X, 215037);
  EXPECT_EQ(tile->Y, 112394);
  EXPECT_EQ(tile->Ext, "webp");
}

// Each folder layout names a tile its own way, reads back only its own
// form, and a TMS row is the XYZ row turned upside down; the URL template
// is the file's path with the numbers left open.
TEST(TilePathTest, EveryLayoutReadsBackItsOwnForm) {
  struct Case {
    FolderLayout layout;
    const char* rel;  // tile 18/215037/112394 below the tiles folder
    const char* url;
  } cases[] = {
      {FolderLayout::kXy, "18/215037_112394.webp", "tiles/{z}/{x}_{y}.webp"},
      {FolderLayout::kXyz, "18/215037/112394.webp", "tiles/{z}/{x}/{y}.webp"},
      {FolderLayout::kTms, "18/215037/149749.webp", "tiles/{z}/{x}/{y}.webp"},
  };
  const std::string root = "/o/tiles.5.part";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::string path = TilePath(root, 18, 215037, 112394, "webp", c.layout);
    const std::string rel = PathUtf8(Utf8Path(path).lexically_relative(Utf8Path(TilesDir(root))));
    EXPECT_EQ(Utf8Path(rel).generic_string(), c.rel);
    EXPECT_EQ(PathUtf8(Utf8Path(path).parent_path()), TileFileDir(root, 18, 215037, c.layout));
    const auto tile = ParseTilePath(rel, c.layout);
    ASSERT_TRUE(tile) << rel;
    EXPECT_EQ(tile->Z, 18);
    EXPECT_EQ(tile->X, 215037);
    EXPECT_EQ(tile->Y, 112394);
    EXPECT_EQ(TileUrlTemplate(c.layout, "webp"), c.url);
    for (FolderLayout other : {FolderLayout::kXy, FolderLayout::kXyz}) {
      if ((other == FolderLayout::kXy) != (c.layout == FolderLayout::kXy)) {
        EXPECT_FALSE(ParseTilePath(rel, other)) << "read in another layout's form";
      }
    }
  }
  // The edges of a level: TMS row 0 is the southernmost.
  EXPECT_EQ(ParseTilePath("3/2/0.png", FolderLayout::kTms)->Y, 7);
  EXPECT_EQ(ParseTilePath("3/2/7.png", FolderLayout::kTms)->Y, 0);
  EXPECT_FALSE(ParseTilePath("3/2/8.png", FolderLayout::kTms));
  EXPECT_FALSE(ParseTilePath("3/2/7.png/x", FolderLayout::kXyz));
  EXPECT_FALSE(ParseTilePath("3/2/7/1.png", FolderLayout::kXyz));
}

}  // namespace
}  // namespace velto::util::paths
