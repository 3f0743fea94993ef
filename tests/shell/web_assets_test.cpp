// The front end's built files as the shells find them: every fixed file by
// path, with the MIME type it is served with; "" and "/" name the page.
#include "shell/web_assets.h"

#include <gtest/gtest.h>

#include <string>

#include "util/version.h"

namespace velto::shell {
namespace {

TEST(WebAssetsTest, FindsEveryBuiltFileWithItsType) {
  struct Case {
    const char* path;
    const char* mime;
  };
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"", "text/html; charset=utf-8"},
      {"/", "text/html; charset=utf-8"},
      {"assets/index.js", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"assets/iconfont.woff2", "font/woff2"},
      {"assets/iconfont.woff", "font/woff"},
      {"assets/iconfont.ttf", "font/ttf"},
      {"assets/logo.svg", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    auto asset = FindWebAsset(c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->Mime, c.mime) << c.path;
    EXPECT_FALSE(asset->Data.empty()) << c.path;
  }
  EXPECT_EQ(FindWebAsset("")->Data, FindWebAsset("index.html")->Data);
  EXPECT_NE(FindWebAsset("/")->Data.find("assets/index.js"), std::string_view::npos);
}

TEST(WebAssetsTest, UnknownPathsAreMissing) {
  for (const char* path : {"index.htm", "assets", "assets/", "assets/none.js", "//index.html",
                           "../index.html", "/assets/../index.html", "INDEX.HTML"})
    EXPECT_FALSE(FindWebAsset(path)) << path;
}

}  // namespace
}  // namespace velto::shell

// The title's version is the one --version prints: both come from the CMake
// project, handed to the page's build.
TEST(WebAssetsTest, ThePageTitleCarriesTheProgramsVersion) {
  auto js = velto::shell::FindWebAsset("assets/index.js");
  ASSERT_TRUE(js);
  const std::string title =
      "velto Slice " + std::string(velto::util::VersionText()) + " - 免费的瓦片地图切片工具";
  EXPECT_NE(js->Data.find(title), std::string_view::npos) << title;
}
