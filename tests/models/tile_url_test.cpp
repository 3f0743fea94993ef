#include "models/tile_url.h"

#include <gtest/gtest.h>

namespace velto::models {
namespace {

// A folder's template follows its layout, with the scheme that says how
// to read {y}; an archive's is the preview server's address whatever the
// layout.
TEST(TileUrlTest, FollowsTheFolderLayoutAndIgnoresItForArchives) {
  struct Case {
    const char* format;
    const char* layout;
    const char* ext;
    TileUrl want;
  } cases[] = {
      {kOutputFolder, kLayoutXy, "png", {"tiles/{z}/{x}_{y}.png", "xyz", "tiles/{z}/{x}_{y}.png"}},
      {kOutputFolder, kLayoutXyz, "webp", {"tiles/{z}/{x}/{y}.webp", "xyz", "tiles/{z}/{x}/{y}.webp"}},
      {kOutputFolder, kLayoutTms, "png", {"tiles/{z}/{x}/{y}.png", "tms", "tiles/{z}/{x}/{-y}.png"}},
      {kOutputPmtiles, kLayoutTms, "png", {"tiles/{z}/{x}_{y}.png", "xyz", "tiles/{z}/{x}_{y}.png"}},
      {kOutputMbtiles, kLayoutXyz, "webp", {"tiles/{z}/{x}_{y}.webp", "xyz", "tiles/{z}/{x}_{y}.webp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.layout);
    TaskConfig settings;
    settings.OutputFormat = c.format;
    settings.TileLayout = c.layout;
    const TileUrl got = TileUrlOf(settings, c.ext);
    EXPECT_EQ(got.Template, c.want.Template);
    EXPECT_EQ(got.Scheme, c.want.Scheme);
    EXPECT_EQ(got.XyzTemplate, c.want.XyzTemplate);
  }
}

}  // namespace
}  // namespace velto::models
