// Lookup in embedded bundles, and the layout the build gives the bytes
// (a NUL after each file, sizes that do not count it).
#include "util/embedded.h"

#include <gtest/gtest.h>

VELTO_EMBEDDED_BUNDLE(content)

namespace velto::util {
namespace {

TEST(EmbeddedTest, FindsFilesByExactPath) {
  const EmbeddedFile files[] = {{"index.html", "<p>home</p>"}, {"assets/app.js", "run()"}};
  EXPECT_EQ(FindEmbedded(files, "index.html"), "<p>home</p>");
  EXPECT_EQ(FindEmbedded(files, "/assets/app.js"), "run()");
  for (const char* miss : {"", "/", "Index.html", "assets", "assets/app.js/", "//index.html"})
    EXPECT_FALSE(FindEmbedded(files, miss)) << miss;
  EXPECT_FALSE(FindEmbedded({}, "index.html"));
}

TEST(EmbeddedTest, BuiltBundleHoldsTheFilesWithATrailingNul) {
  EmbeddedBundle bundle = embedded::content();
  ASSERT_EQ(bundle.size(), 2u);
  for (const EmbeddedFile& file : bundle) {
    EXPECT_FALSE(file.Data.empty()) << file.Path;
    EXPECT_EQ(file.Data.data()[file.Data.size()], '\0') << file.Path;
    EXPECT_EQ(file.Data.find('\0'), std::string_view::npos) << file.Path;
  }
  EXPECT_TRUE(FindEmbedded(bundle, "slice/welcome_v1.0.html"));
  EXPECT_TRUE(FindEmbedded(bundle, "slice/demo/demo.tpl"));
}

}  // namespace
}  // namespace velto::util
