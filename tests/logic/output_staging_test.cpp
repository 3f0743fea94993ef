// The swap of a finished cut's tiles, page and tiles.json into the output
// folder, and
// what the next cut makes of a swap a killed process left half done.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "logic/output_staging.h"
#include "scratch_dir.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;
using testutil::ReadText;
using testutil::WriteText;

class OutputStagingTest : public ::testing::Test {
 protected:
  std::string Out(const std::string& rel) const { return dir_ / ("out/" + rel); }
  testutil::ScratchDir dir_;
};

// Whatever names a killed swap left, the next cut of the map starts from
// the last complete result.
TEST_F(OutputStagingTest, RecoverPutsTheLastResultBack) {
  struct Case {
    const char* what;
    bool tiles, old, page;
    const char* tilesHold;  // what <output>/tiles/17/a.png holds after ("": none)
  } cases[] = {
      {"nothing to recover", true, false, false, "last"},
      {"killed after moving the last tiles aside", false, true, false, "aside"},
      {"killed before removing the moved tiles", true, true, false, "last"},
      {"killed before the page was renamed", true, false, true, "last"},
      {"a first cut, nothing there", false, false, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir_ / ("case" + std::to_string(++n));
    if (c.tiles) WriteText(out + "/tiles/17/a.png", "last");
    if (c.old) WriteText(out + "/tiles.4.old/17/a.png", "aside");
    if (c.page) WriteText(out + "/demo.html.4.part", "new page");
    if (c.page) WriteText(out + "/tiles.json.4.part", "{}");
    RecoverOutput(out, 4);
    EXPECT_EQ(ReadText(out + "/tiles/17/a.png"), c.tilesHold);
    EXPECT_FALSE(fs::exists(out + "/tiles.4.old"));
    EXPECT_FALSE(fs::exists(out + "/demo.html.4.part"));
    EXPECT_FALSE(fs::exists(out + "/tiles.json.4.part"));
  }
}

TEST_F(OutputStagingTest, PublishSwapsTilesAndPageTogether) {
  const std::string out = dir_ / "out";
  WriteText(out + "/tiles/17/old.png", "old");
  WriteText(out + "/demo.html", "old page");
  WriteText(out + "/tiles.4.part/tiles/17/new.png", "new");
  WriteText(out + "/demo.html.4.part", "new page");
  WriteText(out + "/tiles.json", "old json");
  WriteText(out + "/tiles.json.4.part", "new json");
  ASSERT_TRUE(PublishOutput(out, 4, true));
  EXPECT_EQ(ReadText(out + "/tiles.json"), "new json");
  EXPECT_FALSE(fs::exists(out + "/tiles.json.4.part"));
  EXPECT_EQ(ReadText(out + "/tiles/17/new.png"), "new");
  EXPECT_FALSE(fs::exists(out + "/tiles/17/old.png"));
  EXPECT_EQ(ReadText(out + "/demo.html"), "new page");
  EXPECT_FALSE(fs::exists(out + "/tiles.4.part"));
  EXPECT_FALSE(fs::exists(out + "/tiles.4.old"));

  // A page that cannot follow takes the tiles back with it, and leaves no
  // tiles.json describing the tiles that went back.
  WriteText(out + "/tiles.4.part/tiles/17/newer.png", "newer");
  WriteText(out + "/tiles.json.4.part", "newer json");
  auto failed = PublishOutput(out, 4, true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("rename ")) << failed.error().message();
  EXPECT_EQ(ReadText(out + "/tiles/17/new.png"), "new");
  EXPECT_EQ(ReadText(out + "/demo.html"), "new page");
  EXPECT_EQ(ReadText(out + "/tiles.4.part/tiles/17/newer.png"), "newer");
  EXPECT_FALSE(fs::exists(out + "/tiles.json"));

  // An archive cut has only its page and tiles.json to publish.
  WriteText(out + "/demo.html.4.part", "archive page");
  WriteText(out + "/tiles.json.4.part", "archive json");
  ASSERT_TRUE(PublishOutput(out, 4, false));
  EXPECT_EQ(ReadText(out + "/demo.html"), "archive page");
  EXPECT_EQ(ReadText(out + "/tiles.json"), "archive json");
  EXPECT_EQ(ReadText(out + "/tiles/17/new.png"), "new");
}

}  // namespace
}  // namespace velto::logic
