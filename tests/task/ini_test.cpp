// config.ini as written by SaveTaskConfig and read by LoadTaskConfig: the
// exact written form, texts that need wrapping, and the hand-edited forms
// the reader accepts or refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "models/task_config.h"
#include "scratch_dir.h"
#include "task/ini.h"
#include "task/task_store.h"

namespace velto::task {
namespace {

using models::TaskConfig;
using velto::testutil::ReadText;
using velto::testutil::ScratchDir;
using velto::testutil::WriteText;

// A record with every user-section field set and the id 3, leaving the other system fields at
// their zero defaults; several tests start from it and change only what they check.
TaskConfig TaskThree() {
  TaskConfig c;
  c.Name = "城区影像";
  c.StartLng = 117.02331;
  c.StartLat = 25.07682;
  c.OriginalLevel = 18;
  c.SourcePath = "D:\\maps\\source";
  c.OutputPath = "D:\\maps\\output";
  c.CoordinateSystem = "cgcs2000";
  c.Compress = true;
  c.Id = 3;
  return c;
}

// Each key is padded so the "=" lines up within its section: user keys to the width of
// "CoordinateSystem", system keys to "SourceImagesRow". Zero and empty system fields are still
// written, lines end in CRLF, and one empty line separates the sections.
TEST(ConfigIniWrite, TaskThreeExampleByteForByte) {
  ScratchDir dir;
  std::string path = dir / "config.ini";
  // The save reports success as a boolean; the file's bytes are then compared whole.
  ASSERT_TRUE(SaveTaskConfig(path, TaskThree()));
  EXPECT_EQ(ReadText(path),
            "[user]\r\n"
            "Name             = 城区影像\r\n"
            "StartLng         = 117.02331\r\n"
            "StartLat         = 25.07682\r\n"
            "OriginalLevel    = 18\r\n"
            "SourcePath       = D:\\maps\\source\r\n"
            "OutputPath       = D:\\maps\\output\r\n"
            "CoordinateSystem = cgcs2000\r\n"
            "Compress         = true\r\n"
            "\r\n"
            "[system]\r\n"
            "Id              = 3\r\n"
            "TileSize        = 0\r\n"
            "TileZoom        = 0\r\n"
            "MinLevel        = 0\r\n"
            "CachePath       = \r\n"
            "PreCutSize      = 0\r\n"
            "SourceImagesRow = 0\r\n"
            "SourceImagesCol = 0\r\n");
}

// Numbers keep their shortest text form, with an exponent where one is shorter, and a negative
// level keeps its sign. A false Compress is written as "false" and not left out; the computed
// fields stay out of the file.
TEST(ConfigIniWrite, NumbersAndComputedFieldsInTheirTextForms) {
  ScratchDir dir;
  std::string path = dir / "config.ini";
  TaskConfig c;
  c.StartLng = 1e-05;
  c.StartLat = 1.5e+06;
  c.OriginalLevel = -4;
  c.TileSize = 512;
  c.TileZoom = 2;
  c.MinLevel = 9;
  c.CachePath = "/srv/cache";
  c.PreCutSize = 1000;
  c.SourceImagesRow = 3;
  c.SourceImagesCol = 4;
  c.AllWidth = 7000;  // never stored
  c.PreLevelTilesInfo = std::map<int64_t, models::PreTilesInfo>{{18, {18, 1, 1, 0, 1, 1}}};
  ASSERT_TRUE(SaveTaskConfig(path, c));
  // Each expected line is searched for anywhere in the text, so only its exact padding and CRLF
  // end are checked, not its position.
  std::string text = ReadText(path);
  for (const char* line :
       {"StartLng         = 1e-05\r\n", "StartLat         = 1.5e+06\r\n",
        "OriginalLevel    = -4\r\n", "Compress         = false\r\n", "TileSize        = 512\r\n",
        "TileZoom        = 2\r\n", "MinLevel        = 9\r\n", "CachePath       = /srv/cache\r\n",
        "PreCutSize      = 1000\r\n", "SourceImagesRow = 3\r\n", "SourceImagesCol = 4\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("AllWidth"), std::string::npos);
  EXPECT_EQ(text.find("PreLevelTilesInfo"), std::string::npos);

  // The load must give the saved record back except for the two fields that are never written.
  auto back = LoadTaskConfig(path);
  ASSERT_TRUE(back) << back.error().message();
  TaskConfig expected = c;
  // AllWidth and PreLevelTilesInfo are never written, so a load leaves them at their defaults:
  // zero and an empty optional.
  expected.AllWidth = 0;
  expected.PreLevelTilesInfo.reset();
  EXPECT_EQ(*back, expected);
}

// Every awkward text goes through a save and a load unchanged, in every text
// field at once; the written Name line shows how it was wrapped.
TEST(ConfigIniWrite, AwkwardTextsRoundTrip) {
  // One awkward text and the exact value text it must produce on the Name line.
  struct Case {
    std::string text;
    std::string written;  // the value as it appears after "Name ... = "
  } cases[] = {
      {"a;b", "`a;b`"},
      {"x # y", "`x # y`"},
      {"back`quote", "\"\"\"back`quote\"\"\""},
      {"line1\nline2", "\"\"\"line1\nline2\"\"\""},
      {"\nstarts with a line feed", "\"\"\"\nstarts with a line feed\"\"\""},
      {"ends with a line feed\n", "\"\"\"ends with a line feed\n\"\"\""},
      {"crlf\r\ninside", "\"\"\"crlf\r\ninside\"\"\""},
      {"semi;colon\nand line", "\"\"\"semi;colon\nand line\"\"\""},
      {" leading space", "\" leading space\""},
      {"trailing space ", "\"trailing space \""},
      {"\ttab first", "\"\ttab first\""},
      {"D:\\", "D:\\"},
      {"C:\\maps\\out\\", "C:\\maps\\out\\"},
      {"城区影像", "城区影像"},
      {"a = b : c", "a = b : c"},
      {"\"quoted\" inside", "\"quoted\" inside"},
      {"it's", "it's"},
      {"", ""},
  };
  ScratchDir dir;
  std::string path = dir / "config.ini";
  // A single file path is reused: each save overwrites the file left by the case before.
  for (const auto& c : cases) {
    // PrintToString shows line feeds, tabs and carriage returns in escaped form, so the failing
    // case can be told apart in the output.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // The four text fields get the same text at once, so a wrapping that leaked into the next key
    // would corrupt a neighbour and fail the record comparison.
    TaskConfig record = TaskThree();
    record.Name = c.text;
    record.SourcePath = c.text;
    record.OutputPath = c.text;
    record.CachePath = c.text;
    ASSERT_TRUE(SaveTaskConfig(path, record));
    std::string file = ReadText(path);
    // The cases show the chosen wrapping: ";" or "#" gets backquotes, a backquote or any line feed
    // gets triple double quotes, and leading or trailing white space gets plain double quotes.
    // Drive roots, "=", ":", inner quotes and non-ASCII text stay bare.
    EXPECT_NE(file.find("Name             = " + c.written + "\r\n"), std::string::npos) << file;
    auto back = LoadTaskConfig(path);
    ASSERT_TRUE(back) << back.error().message();
    // Comparing the whole record checks all four wrapped fields and every other field after them.
    EXPECT_EQ(*back, record);
  }
}

// A value ending in a backslash must not swallow the line that follows it.
TEST(ConfigIniWrite, DriveRootIsFollowedByTheNextKey) {
  ScratchDir dir;
  std::string path = dir / "config.ini";
  TaskConfig record = TaskThree();
  record.OutputPath = "D:\\";
  ASSERT_TRUE(SaveTaskConfig(path, record));
  // The backslash sits right before CRLF and the next key follows directly, with no empty line
  // between them.
  EXPECT_NE(ReadText(path).find("OutputPath       = D:\\\r\nCoordinateSystem = cgcs2000\r\n"),
            std::string::npos);
  auto back = LoadTaskConfig(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->OutputPath, "D:\\");
  EXPECT_EQ(back->CoordinateSystem, "cgcs2000");
  // Compress comes two keys after the drive root, so reading it as true shows that parsing went on
  // normally.
  EXPECT_TRUE(back->Compress);
}

// The output format, tile format and WebP quality are written after
// Compress only when they differ from the defaults, each on its own, padded
// like the section's other keys; a map that keeps the defaults writes the
// file it always did (TaskThreeExampleByteForByte), and every record reads
// back as it was saved.
TEST(ConfigIniWrite, OutputSettingsOnlyWhenNotDefault) {
  // Every case anchors its extra lines right after the Compress line.
  const std::string tail = "Compress         = true\r\n";
  struct Case {
    const char* what;
    std::function<void(TaskConfig&)> change;
    std::string after;  // the lines between Compress and the empty line
  } cases[] = {
      {"defaults", [](TaskConfig&) {}, ""},
      {"webp lossless", [](TaskConfig& c) { c.TileFormat = "webp"; },
       "TileFormat       = webp\r\n"},
      {"mbtiles of png", [](TaskConfig& c) { c.OutputFormat = "mbtiles"; },
       "OutputFormat     = mbtiles\r\n"},
      {"pmtiles of lossy webp",
       [](TaskConfig& c) {
         // When several settings differ they come out in a fixed order: OutputFormat, TileFormat,
         // then WebpQuality.
         c.OutputFormat = "pmtiles";
         c.TileFormat = "webp";
         c.WebpQuality = 80;
       },
       "OutputFormat     = pmtiles\r\nTileFormat       = webp\r\nWebpQuality      = 80\r\n"},
      {"a quality kept while png is chosen", [](TaskConfig& c) { c.WebpQuality = 75; },
       "WebpQuality      = 75\r\n"},
      {"publishing settings",
       [](TaskConfig& c) {
         c.TileFormat = "jpeg";
         c.PngDeflate = "fast";
         c.JpegQuality = 70;
         c.Background = "102030";
         c.TileLayout = "tms";
         c.TilePixels = 512;
         c.LowestLevel = 3;
         c.HighestLevel = 9;
         c.Attribution = "© 测绘院";
       },
       "TileFormat       = jpeg\r\nPngDeflate       = fast\r\nJpegQuality      = 70\r\n"
       "Background       = 102030\r\nTileLayout       = tms\r\nTilePixels       = 512\r\n"
       "LowestLevel      = 3\r\nHighestLevel     = 9\r\nAttribution      = © 测绘院\r\n"},
  };
  ScratchDir dir;
  const std::string path = dir / "config.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TaskConfig record = TaskThree();
    c.change(record);
    ASSERT_TRUE(SaveTaskConfig(path, record));
    const std::string file = ReadText(path);
    // Matching through to "[system]" proves that no other line lies between Compress and the empty
    // line.
    EXPECT_NE(file.find(tail + c.after + "\r\n[system]\r\n"), std::string::npos) << file;
    auto back = LoadTaskConfig(path);
    ASSERT_TRUE(back) << back.error().message();
    // Every record must read back whole, new settings included.
    EXPECT_EQ(*back, record);
  }
}

// Hand-edited files: the text of the file and what the load gives. `expect`
// changes a zero record into the expected one; `error` (when not empty) is
// the start of the expected failure instead.
struct ReadCase {
  const char* what;
  std::string text;
  std::function<void(TaskConfig&)> expect;
  // Left empty when the load is expected to succeed.
  std::string error = "";
};

// Writes each case's text to one scratch config.ini and loads it. A failure case only checks the
// start of the message, and a success case compares with a default record changed by `expect`.
void RunReadCases(const std::vector<ReadCase>& cases) {
  ScratchDir dir;
  std::string path = dir / "config.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(path, c.text);
    auto got = LoadTaskConfig(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      // Only the prefix is checked, since the message may continue with details of the cause.
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    TaskConfig expected;
    // A null `expect` means every field must stay at its default.
    if (c.expect) c.expect(expected);
    EXPECT_EQ(*got, expected);
  }
}

TEST(ConfigIniRead, HandEditedLayouts) {
  // Keys before any header go into an unnamed default section that is mapped before [user]. A user
  // key found under [system] is still applied, repeated keys and sections take their last value,
  // names that differ in case are ignored, and an empty file gives the default record.
  RunReadCases({
      {"byte-order mark and CRLF", "\xEF\xBB\xBF[user]\r\nName = a\r\nOriginalLevel = 5\r\n",
       [](TaskConfig& c) { c.Name = "a"; c.OriginalLevel = 5; }},
      {"LF only, no final line end", "[user]\nName = a\n\n[system]\nId = 4",
       [](TaskConfig& c) { c.Name = "a"; c.Id = 4; }},
      {"comments with # and ;", "# top\n; top\n[user]\n  # indented\n\t; indented\nName = a\n",
       [](TaskConfig& c) { c.Name = "a"; }},
      {"colon separator", "[user]\nName: a\nSourcePath : D:\\src\n",
       [](TaskConfig& c) { c.Name = "a"; c.SourcePath = "D:\\src"; }},
      {"no spaces around =", "[user]\nName=a=b\n", [](TaskConfig& c) { c.Name = "a=b"; }},
      {"leading white space", "   [user]\n\t  Name   =   spaced out   \n",
       [](TaskConfig& c) { c.Name = "spaced out"; }},
      {"keys before any header", "Name = early\nId = 4\n[user]\nOriginalLevel = 3\n",
       [](TaskConfig& c) { c.Name = "early"; c.Id = 4; c.OriginalLevel = 3; }},
      {"user section maps after the default one", "Name = early\n[user]\nName = late\n",
       [](TaskConfig& c) { c.Name = "late"; }},
      {"a user key inside system still lands", "[system]\nName = from system\n",
       [](TaskConfig& c) { c.Name = "from system"; }},
      {"duplicate sections and keys, last wins",
       "[user]\nName = a\n[system]\nId = 1\n[user]\nName = b\nName = c\n[system]\nId = 2\n",
       [](TaskConfig& c) { c.Name = "c"; c.Id = 2; }},
      {"section and key names are case-sensitive", "[User]\nName = a\n[user]\nname = b\n",
       nullptr},
      {"unknown key ignored", "[user]\nColour = red\nName = a\n",
       [](TaskConfig& c) { c.Name = "a"; }},
      {"missing user section", "[system]\nId = 9\nTileZoom = 2\n",
       [](TaskConfig& c) { c.Id = 9; c.TileZoom = 2; }},
      {"empty file", "", nullptr},
      {"drive root then the next key", "[user]\nOutputPath = D:\\\nCoordinateSystem = bd09\n",
       [](TaskConfig& c) { c.OutputPath = "D:\\"; c.CoordinateSystem = "bd09"; }},
      // Files written before the output settings existed, or with their
      // values left empty, give a folder of PNG tiles.
      {"output settings absent", "[user]\nName = a\nCompress = true\n",
       [](TaskConfig& c) { c.Name = "a"; c.Compress = true; }},
      {"output settings empty", "[user]\nOutputFormat = \nTileFormat =\nWebpQuality = \n",
       nullptr},
      {"output settings by hand", "[user]\nTileFormat = webp\nWebpQuality = 0x50\nOutputFormat=mbtiles\n",
       [](TaskConfig& c) { c.TileFormat = "webp"; c.WebpQuality = 80; c.OutputFormat = "mbtiles"; }},
      // A quality that is no number is left at its default; the checks of a
      // save or a cut refuse a value out of range.
      {"quality not a number", "[user]\nWebpQuality = high\n", nullptr},
      {"quality out of range is read as written", "[user]\nWebpQuality = 250\n",
       [](TaskConfig& c) { c.WebpQuality = 250; }},
  });
}

TEST(ConfigIniRead, QuotedAndCommentedValues) {
  // Triple quotes and backquotes may span lines and may be followed by a comment, and backquotes
  // keep ";" and "#". Surrounding quotes are removed only when that quote character occurs nowhere
  // else in the value. An unquoted value ends at ";" or "#", even with no space before it.
  RunReadCases({
      {"multi-line triple quotes",
       "[user]\nName = \"\"\"first\nsecond\nthird\"\"\" ; note\nOriginalLevel = 3\n",
       [](TaskConfig& c) { c.Name = "first\nsecond\nthird"; c.OriginalLevel = 3; }},
      {"triple quotes opening alone on the line", "[user]\nName = \"\"\"\nbody\"\"\"\n",
       [](TaskConfig& c) { c.Name = "\nbody"; }},
      {"multi-line backquotes", "[user]\nName = `one\ntwo`\nId = 1\n",
       [](TaskConfig& c) { c.Name = "one\ntwo"; c.Id = 1; }},
      {"triple quotes on one line keep inner quotes", "[user]\nName = \"\"\"say \"hi\" \"\"\"\n",
       [](TaskConfig& c) { c.Name = "say \"hi\" "; }},
      {"backquotes keep # and ;", "[user]\nName = `a;b#c` ; note\n",
       [](TaskConfig& c) { c.Name = "a;b#c"; }},
      {"inline comments", "[user]\nName = abc ; note\nSourcePath = D:\\x # note\nId = 5;\n",
       [](TaskConfig& c) { c.Name = "abc"; c.SourcePath = "D:\\x"; c.Id = 5; }},
      {"inline comment after a number", "[system]\nId = 5 ; note\n",
       [](TaskConfig& c) { c.Id = 5; }},
      {"surrounding double quotes", "[user]\nName = \" a b \"\n",
       [](TaskConfig& c) { c.Name = " a b "; }},
      {"surrounding single quotes", "[user]\nName = 'a b'\n", [](TaskConfig& c) { c.Name = "a b"; }},
      {"quoted value then a comment", "[user]\nName = \"a b\" ; note\n",
       [](TaskConfig& c) { c.Name = "a b"; }},
      {"quote also inside: kept", "[user]\nName = \"a\"b\"\nSourcePath = 'it's'\n",
       [](TaskConfig& c) { c.Name = "\"a\"b\""; c.SourcePath = "'it's'"; }},
      {"mismatched quotes kept", "[user]\nName = \"a'\n", [](TaskConfig& c) { c.Name = "\"a'"; }},
      {"trailing backslash is no continuation", "[user]\nSourcePath = C:\\a\\\nName = n\n",
       [](TaskConfig& c) { c.SourcePath = "C:\\a\\"; c.Name = "n"; }},
  });
}

// Integers accept 0x/0X hex, 0o or a leading 0 for octal, 0b binary and a sign, across the whole
// int64 range. Reals accept decimals, exponents and a plus sign; booleans accept lower, upper and
// capitalised spellings.
TEST(ConfigIniRead, ValueTypes) {
  std::vector<ReadCase> cases;
  struct IntCase {
    const char* text;
    int64_t value;
  } ints[] = {{"0x1F", 31},   {"0X1f", 31}, {"0o17", 15}, {"017", 15},
              {"0b101", 5},   {"-5", -5},   {"+7", 7},    {"0", 0},
              {"-0x10", -16}, {"9223372036854775807", INT64_MAX},
              {"-9223372036854775808", INT64_MIN}};
  // Each case writes the text as OriginalLevel and expects exactly the listed value, for example
  // "0o17" giving 15.
  for (const auto& i : ints)
    cases.push_back({i.text, std::string("[user]\nOriginalLevel = ") + i.text + "\n",
                     [v = i.value](TaskConfig& c) { c.OriginalLevel = v; }});
  struct RealCase {
    const char* text;
    double value;
  } reals[] = {{"117.02331", 117.02331}, {"-3.25", -3.25}, {"1.5e2", 150},
               {"1e-05", 1e-05},         {"+2", 2},        {"25", 25}};
  // Reals go through StartLng; a whole number such as "25" is a valid real.
  for (const auto& r : reals)
    cases.push_back({r.text, std::string("[user]\nStartLng = ") + r.text + "\n",
                     [v = r.value](TaskConfig& c) { c.StartLng = v; }});
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True", "y", "yes", "YES", "Yes", "on",
                        "ON", "On"})
    cases.push_back({t, std::string("[user]\nCompress = ") + t + "\n",
                     [](TaskConfig& c) { c.Compress = true; }});
  // The default section sets true first, so a false spelling must change it.
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False", "n", "no", "NO", "No", "off",
                        "OFF", "Off"})
    cases.push_back({f, std::string("Compress = true\n[user]\nCompress = ") + f + "\n", nullptr});
  // The description of each case is its value text, so a failure names the spelling that was
  // refused.
  RunReadCases(cases);
}

// Values that do not parse, and empty values, leave the field as it was
// (here: as the default section set it); they are not errors.
TEST(ConfigIniRead, UnparsableOrEmptyValuesLeaveTheField) {
  // These keys sit in the default section before [user], so every later line can only override
  // them or leave them alone.
  const std::string defaults =
      "Name = kept\nStartLng = 1.5\nOriginalLevel = 7\nCompress = true\nId = 2\n";
  auto kept = [](TaskConfig& c) {
    c.Name = "kept";
    c.StartLng = 1.5;
    c.OriginalLevel = 7;
    c.Compress = true;
    c.Id = 2;
  };
  std::vector<ReadCase> cases;
  // None of these lines may change a field. "08" is not valid octal, "0x" has no digits, the
  // 20-digit number is past int64, "0x1A" is not a real, "2" and "TrUe" are not booleans, and
  // "\"\"" or a lone comment leaves an empty value.
  for (const char* line : {"OriginalLevel = abc", "OriginalLevel = 18.5", "OriginalLevel = 08",
                           "OriginalLevel = 0x", "OriginalLevel = 99999999999999999999",
                           "OriginalLevel = --5", "OriginalLevel =", "StartLng = 1.2.3",
                           "StartLng = east", "StartLng = 0x1A", "StartLng =", "Compress = maybe",
                           "Compress = 2", "Compress = TrUe", "Compress =", "Name =",
                           "Name = \"\"", "Id = ; only a comment"})
    cases.push_back({line, defaults + "[user]\n" + line + "\n", kept});
  // No case is an error: all loads succeed with the kept record.
  RunReadCases(cases);
}

TEST(ConfigIniRead, RefusedFiles) {
  RunReadCases({
      {"table key in user", "[user]\nName = a\nPreLevelTilesInfo = x\n", nullptr,
       "用户配置映射失败: "},
      {"table key in system", "[system]\nSourceImages = x\n", nullptr, "系统配置映射失败: "},
      {"table key before any header", "SourceImages = x\n[user]\nName = a\n", nullptr,
       "配置映射失败: "},
      {"garbage line", "[user]\nName = a\njust some words\n", nullptr, "config.ini line 3"},
      {"unclosed header", "[user\nName = a\n", nullptr, "config.ini line 1"},
      {"empty key name", "[user]\n= a\n", nullptr, "config.ini line 2"},
      {"unterminated triple quotes", "[user]\nName = \"\"\"open\nstill open\n", nullptr,
       "config.ini line 2"},
  });
}

// Large hand-made files read in time linear in their size: every key and
// section name is found again by lookup. Repeated keys keep their first
// place and their last value, a repeated section is one section.
TEST(ConfigIniRead, HundredThousandKeysKeepOrderAndLastValues) {
  constexpr int kKeys = 100000;
  std::string text = "[user]\n";
  // First pass: keys k0 to k99999 in order, each with the value "first".
  for (int i = 0; i < kKeys; ++i) text += "k" + std::to_string(i) + " = first\n";
  // Second pass in reverse: step i sets k(99999-i) to "v"+i. On even steps a section s(i/2 % 5000)
  // comes first, so each of the 5000 names appears ten times.
  for (int i = 0; i < kKeys; ++i) {
    // Sections come and go; the keys still land in theirs.
    if (i % 2 == 0)
      text += "[s" + std::to_string(i / 2 % 5000) + "]\nhits = " + std::to_string(i) + "\n";
    text += "[user]\nk" + std::to_string(kKeys - 1 - i) + " = v" + std::to_string(i) + "\n";
  }
  text += "[system]\nId = 12\n";

  // Parses the text directly, with no file, to check the section and key layout itself.
  auto doc = ini::Parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  // The unnamed default section exists even though no key comes before the first header. Repeated
  // sections are merged in order of first appearance, so s0 is at index 2, s4999 at 5001, and
  // system last at 5002.
  ASSERT_EQ(doc->Sections.size(), 1u + 1u + 5000u + 1u);  // default, user, s*, system
  EXPECT_EQ(doc->Sections[0].Name, "");
  EXPECT_EQ(doc->Sections[1].Name, "user");
  EXPECT_EQ(doc->Sections[2].Name, "s0");
  EXPECT_EQ(doc->Sections[5001].Name, "s4999");
  EXPECT_EQ(doc->Sections.back().Name, "system");
  const ini::Section& user = doc->Sections[1];
  // The second pass adds no keys: each repeated key keeps its first place.
  ASSERT_EQ(user.Keys.size(), static_cast<size_t>(kKeys));
  for (int i = 0; i < kKeys; i += 997) {
    SCOPED_TRACE(i);
    EXPECT_EQ(user.Keys[i].first, "k" + std::to_string(i));
    // Key k_i was last set at step 99999-i, so for i = 0 its value is "v99999".
    EXPECT_EQ(user.Keys[i].second, "v" + std::to_string(kKeys - 1 - i));
  }
  const ini::Section* s0 = doc->Find("s0");
  ASSERT_NE(s0, nullptr);
  // Ten appearances of [s0] still give one section holding one key.
  ASSERT_EQ(s0->Keys.size(), 1u);
  EXPECT_EQ(*s0->Find("hits"), "90000");  // the last i with i / 2 % 5000 == 0
  EXPECT_EQ(*doc->Find("system")->Find("Id"), "12");
}

TEST(ConfigIniRead, MissingFileFails) {
  ScratchDir dir;
  // A file that does not exist is a failure, not a default record.
  EXPECT_FALSE(LoadTaskConfig(dir / "absent.ini"));
}

}  // namespace
}  // namespace velto::task
