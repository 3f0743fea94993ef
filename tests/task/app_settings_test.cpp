// The working root's settings.ini: defaults without a file, the basemap's
// round trip and its refusals, the keys a save keeps, and a broken file that
// is reported and never written over.
#include "task/app_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"
#include "task/ini.h"
#include "util/paths.h"
#include "working_root.h"

namespace velto::task {
namespace {

using testutil::ReadText;
using testutil::WriteText;

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.Point(); }

  std::string Path() const { return util::paths::SettingsPath(); }
  // The basemap as a load reads it; the test fails when the load does.
  std::string Basemap() {
    auto settings = LoadAppSettings();
    EXPECT_TRUE(settings) << settings.error().message();
    return settings ? settings->BasemapUrl : "<failed>";
  }

  testutil::WorkingRoot root_;
};

TEST_F(AppSettingsTest, NoFileReadsAsNoBasemapAndASaveCreatesIt) {
  EXPECT_EQ(Path(), root_ / "settings.ini");
  EXPECT_EQ(Basemap(), "");
  EXPECT_FALSE(std::filesystem::exists(Path())) << "reading must not create the file";

  ASSERT_TRUE(SaveBasemapUrl("https://tiles.example/{z}/{x}/{y}.png"));
  EXPECT_EQ(ReadText(Path()), "[user]\r\nBasemapUrl = https://tiles.example/{z}/{x}/{y}.png\r\n");
}

TEST_F(AppSettingsTest, SavedAddressesReadBack) {
  const char* urls[] = {
      "https://{s}.tiles.example/{z}/{x}/{y}.png",
      "http://127.0.0.1:8080/{z}/{x}/{y}.png",
      "HTTPS://tiles.example/{x}/{y}/{z}",
      // Comment marks and quotes must survive the INI form.
      "https://tiles.example/{z}/{x}/{y}.png?key=a;b#frag",
      "https://tiles.example/{z}/{x}/{y}.png?q=\"x\"&l='zh'",
      "https://地图.example/瓦片/{z}/{x}/{y}.png",
      "",  // clears the basemap
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(SaveBasemapUrl(url));
    EXPECT_EQ(Basemap(), url);
  }
}

TEST_F(AppSettingsTest, RefusesAddressesALeafletLayerCannotUse) {
  ASSERT_TRUE(SaveBasemapUrl("https://kept.example/{z}/{x}/{y}.png"));
  const std::string before = ReadText(Path());
  const std::string urls[] = {
      "tiles.example/{z}/{x}/{y}.png",
      "ftp://tiles.example/{z}/{x}/{y}.png",
      "file:///tiles/{z}/{x}/{y}.png",
      "javascript:alert(1)//{z}/{x}/{y}",
      "//tiles.example/{z}/{x}/{y}.png",
      "http:///{z}/{x}/{y}.png",
      "https://",
      "https://tiles.example/{z}/{x}.png",
      "https://tiles.example/{z}/{y}/{x-1}.png",
      "https://tiles.example/{Z}/{X}/{Y}.png",
      " https://tiles.example/{z}/{x}/{y}.png",
      "https://tiles.example/{z}/{x}/{y}.png ",
      "https://tiles.example/{z}/{x}/{y}.png\n",
      "https://tiles.example/{z}/\t{x}/{y}.png",
      "https://tiles.example/{z}/{x}/{y}.png\x01",
      "https://tiles.example/{z}/{x}/{y}.png\x7f",
      "https://tiles.example/{z}/{x}/{y}.png\xc2\xa0",      // no-break space
      "https://tiles.example/{z}/{x}/{y}.png\xe3\x80\x80",  // ideographic space
      "https://tiles.example/{z}/{x}/{y}.png\xef\xbb\xbf",  // byte-order mark
      "https://tiles.example/{z}/{x}/{y}.png\xe2\x80\xa8",  // line separator
      "https://tiles.example/{z}/{x}/{y}.png\xff",           // not UTF-8
      "https://tiles.example/{z}/{x}/{y}.png\xc0\xa0",      // overlong space
      "https://tiles.example/{z}/{x}/{y}.png" + std::string(1, '\0'),
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    Status saved = SaveBasemapUrl(url);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "底图地址无效：须为包含 {z}、{x}、{y} 的 http(s) 地址");
  }
  EXPECT_EQ(ReadText(Path()), before);
}

// The file is the user's too: a save changes one key and keeps every other
// section, key and value, the ones that need quoting included.
TEST_F(AppSettingsTest, ASaveKeepsEveryOtherKey) {
  WriteText(Path(),
            "; written by hand\n"
            "Top = 1\n"
            "[user]\n"
            "Theme = dark\n"
            "BasemapUrl = https://old.example/{z}/{x}/{y}.png\n"
            "Note = \"  padded  \" ; a comment\n"
            "[other]\n"
            "Hash = `a#b`\n"
            "Lines = \"\"\"one\ntwo\"\"\"\n");
  ASSERT_TRUE(SaveBasemapUrl("https://new.example/{z}/{x}/{y}.png"));
  auto doc = ini::Parse(ReadText(Path()));
  ASSERT_TRUE(doc) << doc.error().message();
  struct Want {
    const char* section;
    const char* key;
    const char* value;
  } wants[] = {
      {"", "Top", "1"},
      {"user", "Theme", "dark"},
      {"user", "BasemapUrl", "https://new.example/{z}/{x}/{y}.png"},
      {"user", "Note", "  padded  "},
      {"other", "Hash", "a#b"},
      {"other", "Lines", "one\ntwo"},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(std::string(w.section) + "." + w.key);
    const ini::Section* section = doc->Find(w.section);
    ASSERT_NE(section, nullptr);
    const std::string* value = section->Find(w.key);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, w.value);
  }
  // A file without the key or the section gets them added.
  WriteText(Path(), "[other]\nKeep = yes\n");
  ASSERT_TRUE(SaveBasemapUrl("https://added.example/{z}/{x}/{y}.png"));
  EXPECT_EQ(Basemap(), "https://added.example/{z}/{x}/{y}.png");
  EXPECT_NE(ReadText(Path()).find("Keep = yes"), std::string::npos);
}

// A file that is there but cannot be used is reported by a load and by a
// save, which leaves it as it is.
TEST_F(AppSettingsTest, ABrokenFileIsReportedAndNotOverwritten) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: a folder in the file's place
    const char* reason;
  } cases[] = {
      {"a line that is no key", "[user]\nBasemapUrl = https://a.example/{z}/{x}/{y}.png\noops\n",
       "settings.ini line 3: key-value delimiter not found: oops"},
      {"an unclosed section", "[user\n", "settings.ini line 1: unclosed section"},
      {"a folder", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path());
    if (c.text)
      WriteText(Path(), c.text);
    else
      std::filesystem::create_directory(Path());

    auto loaded = LoadAppSettings();
    ASSERT_FALSE(loaded);
    const std::string& message = loaded.error().message();
    EXPECT_TRUE(message.starts_with("读取设置文件失败: ")) << message;
    EXPECT_NE(message.find(Path()), std::string::npos) << "names the file: " << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;

    Status saved = SaveBasemapUrl("https://new.example/{z}/{x}/{y}.png");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), message);
    if (c.text)
      EXPECT_EQ(ReadText(Path()), c.text);
    else
      EXPECT_TRUE(std::filesystem::is_directory(Path()));
  }
}

}  // namespace
}  // namespace velto::task
