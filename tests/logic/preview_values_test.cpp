// The values a cut fills into the preview page: the mosaic's bounds on both
// sides of the equator and the prime meridian and where it runs past the
// world's edge, the tile extension, and the basemap as a script literal that
// no address can break out of.
#include "logic/preview_values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "models/json_codec.h"
#include "scratch_dir.h"
#include "task/app_settings.h"
#include "util/paths.h"
#include "working_root.h"

namespace velto::logic {
namespace {

// Web Mercator's edge, and the latitude of the border between the first and
// second rows of level 2 (a world of 4 x 4 tiles of 256 pixels).
constexpr double kEdge = 85.0511287798066;
constexpr double kRowOne = 66.51326044311186;

class PreviewValuesTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.Point(); }

  static double Number(const net::PreviewValues& values, const char* key) {
    const auto& v = values.at(key);
    EXPECT_TRUE(std::holds_alternative<double>(v)) << key;
    return std::holds_alternative<double>(v) ? std::get<double>(v) : -1000;
  }
  static std::string Text(const net::PreviewValues& values, const char* key) {
    const auto& v = values.at(key);
    EXPECT_TRUE(std::holds_alternative<std::string>(v)) << key;
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not a text>";
  }

  testutil::WorkingRoot root_;
};

TEST_F(PreviewValuesTest, BoundsFollowTheMosaicsPixelsAndStopAtTheWorldsEdge) {
  struct Case {
    const char* name;
    int64_t level;
    double lng, lat;
    int64_t width, height;
    double west, south, east, north;
  } cases[] = {
      // One tile of level 2 each: north-west of the origin, then south-east.
      {"north and west", 2, -90, kRowOne, 256, 256, -90, 0, 0, kRowOne},
      {"south and east", 2, 0, 0, 256, 256, 0, -kRowOne, 90, 0},
      {"across both", 2, -90, kRowOne, 512, 512, -90, -kRowOne, 90, kRowOne},
      {"the whole world", 1, -180, kEdge, 512, 512, -180, -kEdge, 180, kEdge},
      // Past the right and bottom edges: clipped to them.
      {"past the edges", 2, 90, -kRowOne, 600, 400, 90, -kEdge, 180, -kRowOne},
      // Wholly above the projection's reach: squeezed onto the top edge.
      {"above the top", 2, 0, 89, 256, 64, 0, kEdge, 90, kEdge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::TaskConfig settings;
    settings.OriginalLevel = c.level;
    settings.StartLng = c.lng;
    settings.StartLat = c.lat;
    CutPlan plan;
    plan.AllWidth = c.width;
    plan.AllHeight = c.height;
    const net::PreviewValues values = PreviewValuesFor(settings, plan);
    EXPECT_NEAR(Number(values, "west"), c.west, 1e-9);
    EXPECT_NEAR(Number(values, "east"), c.east, 1e-9);
    EXPECT_NEAR(Number(values, "north"), c.north, 1e-9);
    EXPECT_NEAR(Number(values, "south"), c.south, 1e-9);
  }
}

TEST_F(PreviewValuesTest, TileExtensionFollowsTheTileFormat) {
  struct Case {
    const char* format;
    const char* ext;
  } cases[] = {{models::kTilePng, "png"}, {models::kTileWebp, "webp"}, {"", "png"}};
  for (const auto& c : cases) {
    models::TaskConfig settings;
    settings.TileFormat = c.format;
    EXPECT_EQ(Text(PreviewValuesFor(settings, CutPlan{}), "tileExt"), c.ext) << c.format;
  }
}

// The page writes `var bakedBasemap = {basemapUrl};` inside a <script>
// element: whatever the address holds, the value must be one string
// literal that reads back to the address and cannot end the element.
TEST_F(PreviewValuesTest, BasemapIsAScriptLiteralNoAddressBreaksOutOf) {
  struct Case {
    const char* name;
    std::string url;       // saved as the setting ("" saves none)
    std::string settings;  // or, when not empty, the settings file as written by hand
    std::string literal;
    std::string reads;     // what the literal reads back to
  } cases[] = {
      {"none set", "", "", R"("")", ""},
      {"a plain address", "https://{s}.tiles.example/{z}/{x}/{y}.png", "",
       R"("https://\u007bs\u007d.tiles.example/\u007bz\u007d/\u007bx\u007d/\u007by\u007d.png")",
       "https://{s}.tiles.example/{z}/{x}/{y}.png"},
      {"a script in the address",
       "https://x.example/{z}/{x}/{y}.png?</script><script>alert(1)</script>", "",
       R"("https://x.example/\u007bz\u007d/\u007bx\u007d/\u007by\u007d.png?\u003c/script\u003e)"
       R"(\u003cscript\u003ealert(1)\u003c/script\u003e")",
       "https://x.example/{z}/{x}/{y}.png?</script><script>alert(1)</script>"},
      {"quotes, backslashes and markup", R"(https://x.example/{z}/{x}/{y}?a="b"&c=\'<!--)", "",
       R"("https://x.example/\u007bz\u007d/\u007bx\u007d/\u007by\u007d?a=\"b\"\u0026c=\\'\u003c!--")",
       R"(https://x.example/{z}/{x}/{y}?a="b"&c=\'<!--)"},
      // Another value's placeholder in the address is not filled in.
      {"a placeholder in the address", "https://x.example/{z}/{x}/{y}.png?{tileExt}{west}", "",
       R"("https://x.example/\u007bz\u007d/\u007bx\u007d/\u007by\u007d.png?\u007btileExt\u007d\u007bwest\u007d")",
       "https://x.example/{z}/{x}/{y}.png?{tileExt}{west}"},
      // A file edited by hand: an address a save refuses, or no file the
      // reader takes, shows no basemap; the cut goes on.
      {"a refused address by hand", "", "[user]\nBasemapUrl = ftp://x.example/{z}/{x}/{y}\n",
       R"("")", ""},
      {"a broken file", "", "[user\n", R"("")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(util::paths::SettingsPath());
    if (!c.settings.empty()) {
      testutil::WriteText(util::paths::SettingsPath(), c.settings);
    } else if (!c.url.empty()) {
      Status saved = task::SaveBasemapUrl(c.url);
      ASSERT_TRUE(saved) << saved.error().message();
    }
    const std::string literal = Text(PreviewValuesFor(models::TaskConfig{}, CutPlan{}), "basemapUrl");
    EXPECT_EQ(literal, c.literal);
    for (char banned : {'<', '>', '&', '{', '}', '\n'})
      EXPECT_EQ(literal.find(banned), std::string::npos) << banned;
    auto parsed = models::Json::parse(literal, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << literal;
    EXPECT_EQ(parsed.get<std::string>(), c.reads);
  }
}

// The page's title is HTML text and its archive name and credit line are
// script literals: markup and braces in a map's name come through as
// text, never as markup or as another value's placeholder.
TEST_F(PreviewValuesTest, PublishingValuesFollowTheOutputAndAreSafeText) {
  struct Case {
    const char* what;
    std::string name;
    const char* output;
    const char* layout;
    int64_t pixels;
    const char* title;
    const char* tileUrl;
    const char* scheme;
    const char* archive;  // the literal
    const char* archiveFormat;
  } cases[] = {
      {"a folder", "城市 A", models::kOutputFolder, models::kLayoutXy, 256, "城市 A",
       "tiles/{z}/{x}_{y}.png", "xyz", R"("")", ""},
      {"no name", "", models::kOutputFolder, models::kLayoutTms, 512, "未命名地图",
       "tiles/{z}/{x}/{y}.png", "tms", R"("")", ""},
      {"markup in the name", "</title><b>{west}</b> & 'x'", models::kOutputPmtiles, models::kLayoutXyz,
       256, "&lt;/title&gt;&lt;b&gt;&#123;west&#125;&lt;/b&gt; &amp; &#39;x&#39;", "tiles/{z}/{x}_{y}.png",
       "xyz", R"("__title__b_\u007bwest\u007d__b_ \u0026 'x'.pmtiles")",
       "pmtiles"},
      {"an MBTiles archive", "map", models::kOutputMbtiles, models::kLayoutXy, 256, "map",
       "tiles/{z}/{x}_{y}.png", "xyz", R"("map.mbtiles")", "mbtiles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    models::TaskConfig settings;
    settings.Name = c.name;
    settings.OutputFormat = c.output;
    settings.TileLayout = c.layout;
    settings.TilePixels = c.pixels;
    settings.Attribution = "© <b>作者</b>";
    const net::PreviewValues values = PreviewValuesFor(settings, CutPlan{});
    EXPECT_EQ(Text(values, "title"), c.title);
    EXPECT_EQ(Text(values, "tileUrl"), c.tileUrl);
    EXPECT_EQ(Text(values, "scheme"), c.scheme);
    EXPECT_EQ(std::get<int64_t>(values.at("tileSize")), c.pixels);
    EXPECT_EQ(Text(values, "archive"), c.archive);
    EXPECT_EQ(Text(values, "archiveFormat"), c.archiveFormat);
    EXPECT_EQ(Text(values, "attribution"), R"("© \u003cb\u003e作者\u003c/b\u003e")");
  }
}

}  // namespace
}  // namespace velto::logic
