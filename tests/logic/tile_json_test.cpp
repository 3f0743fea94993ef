// tiles.json: every text the cut can write is a TileJSON 3.0.0 document
// (the schema's rules written out as checks here: required keys, types,
// ranges), it names the template, scheme, size and format of each layout
// and output, and the levels the sink holds.
#include "logic/tile_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "models/json_codec.h"

namespace velto::logic {
namespace {

using models::Json;

// Accepts only JSON integers from 0 to 30. A float such as 3.0 or a string such as "3" fails
// is_number_integer, so every level check below reports it.
bool IsZoom(const Json& v) {
  return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 30;
}

// What is wrong with `doc` as TileJSON 3.0.0, one line a problem. The
// schema's keys that a cut never writes (data, grids, vector_layers, ...)
// are refused, so a typo in a key name shows.
std::vector<std::string> SchemaProblems(const Json& doc) {
  // Collects every problem rather than stopping at the first one, so a failing case prints all of
  // them along with the text.
  std::vector<std::string> out;
  // A non-object gets a single problem, because every check below indexes it by key.
  if (!doc.is_object()) return {"not an object"};
  // An absent key passes, since these keys are optional. Only a present value that is not a string
  // is reported.
  auto string = [&](const char* key) {
    if (doc.contains(key) && !doc[key].is_string()) out.push_back(std::string(key) + " is not a string");
  };
  // The regex accepts any version shaped like 1.0.0 to 3.2.1, so a malformed version and a
  // well-formed but wrong one give different messages.
  if (!doc.contains("tilejson") || !doc["tilejson"].is_string() ||
      !std::regex_match(doc["tilejson"].get<std::string>(), std::regex(R"([123]\.[012]\.[01])")))
    out.push_back("tilejson missing or not a version");
  else if (doc["tilejson"] != "3.0.0")
    out.push_back("tilejson is not 3.0.0");
  // tiles is required and must hold at least one entry. Each entry must be a string.
  if (!doc.contains("tiles") || !doc["tiles"].is_array() || doc["tiles"].empty()) {
    out.push_back("tiles missing, not an array or empty");
  } else {
    for (const Json& t : doc["tiles"]) {
      if (!t.is_string()) out.push_back("a tile template is not a string");
    }
  }
  for (const char* key : {"name", "attribution", "description", "version", "template", "legend"}) string(key);
  // A scheme that is not a string is unequal to both "xyz" and "tms", so it is reported too.
  if (doc.contains("scheme") && doc["scheme"] != "xyz" && doc["scheme"] != "tms")
    out.push_back("scheme is neither xyz nor tms");
  for (const char* key : {"minzoom", "maxzoom", "fillzoom"}) {
    if (doc.contains(key) && !IsZoom(doc[key])) out.push_back(std::string(key) + " is not a level 0..30");
  }
  // The order is checked only when both levels pass IsZoom, so an out-of-range level is reported
  // once rather than twice.
  if (doc.contains("minzoom") && doc.contains("maxzoom") && IsZoom(doc["minzoom"]) &&
      IsZoom(doc["maxzoom"]) && doc["minzoom"].get<int64_t>() > doc["maxzoom"].get<int64_t>())
    out.push_back("minzoom above maxzoom");
  if (doc.contains("bounds")) {
    const Json& b = doc["bounds"];
    // bounds must be [west, south, east, north]. The loop stops at the first element that is not a
    // number.
    bool numbers = b.is_array() && b.size() == 4;
    for (size_t i = 0; numbers && i < 4; ++i) numbers = b[i].is_number();
    if (!numbers) {
      out.push_back("bounds is not 4 numbers");
    } else {
      const double w = b[0], s = b[1], e = b[2], n = b[3];
      // Input such as West 190, East -200 would fail both checks here. The third test case expects
      // TileJsonText to bring such input into range.
      if (w < -180 || e > 180 || s < -90 || n > 90) out.push_back("bounds past the world");
      if (w > e || s > n) out.push_back("bounds inverted");
    }
  }
  if (doc.contains("center")) {
    const Json& c = doc["center"];
    if (!c.is_array() || c.size() != 3 || !c[0].is_number() || !c[1].is_number() || !IsZoom(c[2])) {
      out.push_back("center is not [lng, lat, level]");
    } else {
      const double lng = c[0], lat = c[1];
      if (lng < -180 || lng > 180 || lat < -90 || lat > 90) out.push_back("center past the world");
      // This check only runs when bounds has four elements; malformed bounds were already reported
      // above. Comparing a number with a Json value uses the JSON number's value.
      if (doc.contains("bounds") && doc["bounds"].size() == 4 &&
          (lng < doc["bounds"][0] || lng > doc["bounds"][2] || lat < doc["bounds"][1] ||
           lat > doc["bounds"][3]))
        out.push_back("center outside the bounds");
      if (doc.contains("minzoom") && doc.contains("maxzoom") &&
          (c[2] < doc["minzoom"] || c[2] > doc["maxzoom"]))
        out.push_back("center's level outside minzoom..maxzoom");
    }
  }
  // Any key outside this list is reported, including TileJSON keys the cut never writes and
  // misspellings such as "minZoom".
  const std::vector<std::string> known = {"tilejson", "tiles", "name", "attribution", "scheme",
                                          "format", "tileSize", "minzoom", "maxzoom", "bounds",
                                          "center"};
  for (const auto& [key, value] : doc.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) out.push_back("unexpected key " + key);
  }
  // The rule enforced here is that tileSize appears only for sizes other than 256, and then only
  // as an integer.
  if (doc.contains("tileSize") && (!doc["tileSize"].is_number_integer() || doc["tileSize"] == 256))
    out.push_back("tileSize written for 256 or not an integer");
  return out;
}

// Each input must give text that parses and has no schema problems. The inputs include a non-ASCII
// name, quotes and markup in the name, levels outside 0..30 and reversed, bounds and a center past
// the world, and a name that is not UTF-8.
TEST(TileJsonTest, EveryTextIsTileJson300) {
  struct Case {
    const char* what;
    TileJsonInput in;
  } cases[] = {
      {"a folder west of Greenwich",
       {.Name = "测试地图", .Template = "tiles/{z}/{x}_{y}.png", .MinZoom = 12, .MaxZoom = 18,
        .West = -9.2, .South = 38.7, .East = -9.1, .North = 38.8, .CenterLng = -9.15, .CenterLat = 38.75}},
      {"512-px JPEG tiles in TMS rows",
       {.Name = "a \"quoted\" <name> & {west}", .Attribution = "© 某测绘院",
        .Template = "tiles/{z}/{x}/{y}.jpg", .Scheme = "tms", .TileSize = 512, .Format = "jpg",
        .MinZoom = 3, .MaxZoom = 3, .West = -58.5, .South = -34.7, .East = -58.3, .North = -34.5,
        .CenterLng = -58.4, .CenterLat = -34.6}},
      {"levels past the ends and reversed, bounds past the world and inverted",
       {.Template = "tiles/{z}/{x}_{y}.webp", .Format = "webp", .MinZoom = 40, .MaxZoom = -2,
        .West = 190, .South = 95, .East = -200, .North = -95, .CenterLng = 500, .CenterLat = -500}},
      {"a name that is not UTF-8", {.Name = "\xff\xfe", .Template = "tiles/{z}/{x}_{y}.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = TileJsonText(c.in);
    // Passing false for allow_exceptions makes invalid text give a discarded value instead of
    // throwing. The assertion then prints the text.
    const Json doc = Json::parse(text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << text;
    const auto problems = SchemaProblems(doc);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << text;
    EXPECT_EQ(doc["tiles"], Json::array({c.in.Template}));
    // The tileSize key is present exactly when the input size is not 256.
    EXPECT_EQ(doc.contains("tileSize"), c.in.TileSize != 256);
  }
  // The values come through as given.
  const Json doc = Json::parse(TileJsonText(cases[1].in));
  EXPECT_EQ(doc["name"], "a \"quoted\" <name> & {west}");
  EXPECT_EQ(doc["attribution"], "© 某测绘院");
  EXPECT_EQ(doc["scheme"], "tms");
  EXPECT_EQ(doc["format"], "jpg");
  EXPECT_EQ(doc["tileSize"], 512);
  EXPECT_EQ(doc["bounds"], Json::array({-58.5, -34.7, -58.3, -34.5}));
  // The center's third element is the level. MinZoom and MaxZoom are both 3 here, and the center
  // level falls between them.
  EXPECT_EQ(doc["center"], Json::array({-58.4, -34.6, 3}));
}

// Checks that TileJsonInputFor turns settings, a plan and the sink's written levels into a
// template, a scheme, a format and a level range for each output and layout. It also checks that
// the result passes the schema checks.
TEST(TileJsonTest, NamesEachLayoutsTemplateAndTheLevelsWritten) {
  struct Case {
    const char* output;
    const char* layout;
    const char* format;
    int64_t pixels;
    const char* tiles;
    const char* scheme;
    const char* ext;
  } cases[] = {
      {models::kOutputFolder, models::kLayoutXy, models::kTilePng, 256, "tiles/{z}/{x}_{y}.png", "xyz", "png"},
      {models::kOutputFolder, models::kLayoutXyz, models::kTileWebp, 512, "tiles/{z}/{x}/{y}.webp", "xyz", "webp"},
      {models::kOutputFolder, models::kLayoutTms, models::kTileJpeg, 256, "tiles/{z}/{x}/{y}.jpg", "tms", "jpg"},
      // An archive's tiles at the preview server's addresses, whatever the
      // layout says.
      {models::kOutputPmtiles, models::kLayoutTms, models::kTilePng, 256, "tiles/{z}/{x}_{y}.png", "xyz", "png"},
      {models::kOutputMbtiles, models::kLayoutXyz, models::kTileWebp, 512, "tiles/{z}/{x}_{y}.webp", "xyz", "webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.layout + " " + c.format);
    models::TaskConfig settings;
    settings.Name = "里斯本";
    settings.OutputFormat = c.output;
    settings.TileLayout = c.layout;
    settings.TileFormat = c.format;
    settings.TilePixels = c.pixels;
    settings.OriginalLevel = 18;
    settings.StartLng = -9.2;
    settings.StartLat = 38.8;
    CutPlan plan;
    plan.MinLevel = 10;
    plan.AllWidth = 2048;
    plan.AllHeight = 1024;
    // Level 11 was planned but holds no tile: not named.
    const std::map<int64_t, SinkLevel> written = {{11, {}}, {12, {.Tiles = 4}}, {17, {.Tiles = 64}}};
    const TileJsonInput in = TileJsonInputFor(settings, plan, written);
    EXPECT_EQ(in.Template, c.tiles);
    EXPECT_EQ(in.Scheme, c.scheme);
    EXPECT_EQ(in.Format, c.ext);
    EXPECT_EQ(in.TileSize, c.pixels);
    EXPECT_EQ(in.MinZoom, 12);
    EXPECT_EQ(in.MaxZoom, 17);
    EXPECT_EQ(in.Name, "里斯本");
    EXPECT_LT(in.West, in.East);
    // The west edge equals StartLng, and the 2048-pixel plan width puts East to its right.
    EXPECT_NEAR(in.West, -9.2, 1e-9);
    const Json doc = Json::parse(TileJsonText(in));
    // The input built here must also come out as valid TileJSON.
    EXPECT_TRUE(SchemaProblems(doc).empty()) << doc.dump();
  }
}

}  // namespace
}  // namespace velto::logic
