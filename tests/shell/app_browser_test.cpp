// Which browser opens the program's window on Windows, and with what
// command line.
#include "shell/app_browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/utf8_path.h"

namespace velto::shell {
namespace {

// Joins the folder and the relative path, then switches separators to the platform's preferred
// form, so the expected paths have the same form as the ones FindAppBrowser builds from
// ProgramFolders.
std::string Under(const std::string& folder, const std::string& relative) {
  return util::PathUtf8((util::Utf8Path(folder) / util::Utf8Path(relative)).make_preferred());
}

// Edge is tried in full before Chrome, a browser's registry entries before its folders, and a
// candidate counts only when IsFile reports it. For example, in "Edge in a folder beats Chrome's
// registry entry" Chrome's registered file exists, yet edgeLocal wins because Edge is searched
// first.
TEST(FindAppBrowser, EdgeBeforeChromeRegistryBeforeFoldersAndOnlyFilesCount) {
  const std::string pf = "/pf", pf86 = "/pf86", local = "/local";
  const std::string edgeIn86 = Under(pf86, "Microsoft/Edge/Application/msedge.exe");
  const std::string edgeLocal = Under(local, "Microsoft/Edge/Application/msedge.exe");
  const std::string chromeIn = Under(pf, "Google/Chrome/Application/chrome.exe");
  // Each case supplies a registry and a set of existing files; an empty expected name means
  // FindAppBrowser must find nothing.
  struct Case {
    const char* what;
    std::map<std::string, std::vector<std::string>> registered;
    std::set<std::string> files;
    std::string name;  // empty: none found
    std::string path;
  };
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, {}, "", ""},
      {"Edge's registry entry first",
       {{"msedge.exe", {"D:/Edge/msedge.exe"}}},
       {"D:/Edge/msedge.exe", edgeIn86},
       "Microsoft Edge",
       "D:/Edge/msedge.exe"},
      {"an entry naming a missing file is passed over",
       {{"msedge.exe", {"D:/gone/msedge.exe"}}},
       {edgeIn86},
       "Microsoft Edge",
       edgeIn86},
      {"the per-user folder when the others have none", {}, {edgeLocal}, "Microsoft Edge",
       edgeLocal},
      {"Edge in a folder beats Chrome's registry entry",
       {{"chrome.exe", {"C:/Chrome/chrome.exe"}}},
       {"C:/Chrome/chrome.exe", edgeLocal},
       "Microsoft Edge",
       edgeLocal},
      {"Chrome without Edge", {}, {chromeIn}, "Google Chrome", chromeIn},
      {"Chrome's registry entry",
       {{"chrome.exe", {"E:/c/chrome.exe"}}},
       {"E:/c/chrome.exe", chromeIn},
       "Google Chrome",
       "E:/c/chrome.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambdas read the current case by reference. An executable with no registry entry yields
    // an empty list.
    BrowserLookup lookup{
        .Registered =
            [&](const std::string& exe) {
              auto it = c.registered.find(exe);
              return it == c.registered.end() ? std::vector<std::string>{} : it->second;
            },
        .ProgramFolders = {pf, pf86, local},
        .IsFile = [&](const std::string& path) { return c.files.count(path) > 0; },
    };
    auto found = FindAppBrowser(lookup);
    // When no browser is expected, continue moves to the next case before the field checks, which
    // would otherwise dereference an empty result.
    if (c.name.empty()) {
      EXPECT_FALSE(found);
      continue;
    }
    // A failed ASSERT here ends the whole test, not just this case, so an empty result is never
    // dereferenced.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Name, c.name);
    EXPECT_EQ(found->Path, c.path);
  }
}

// Only the first three arguments are checked by position. The two prompt-suppressing flags are
// looked up in a set, so their order and any extra flags do not matter. The non-ASCII profile path
// must come through byte for byte.
TEST(AppWindowArguments, AnAppWindowOfItsOwnProfileAndSizeWithoutPrompts) {
  const auto args =
      AppWindowArguments("http://127.0.0.1:5000/?token=ab", "C:\\Users\\李\\velto-slice\\window-profile");
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args[0], "--app=http://127.0.0.1:5000/?token=ab");
  EXPECT_EQ(args[1], "--user-data-dir=C:\\Users\\李\\velto-slice\\window-profile");
  EXPECT_EQ(args[2], "--window-size=1024,768");
  const std::set<std::string> all(args.begin(), args.end());
  EXPECT_TRUE(all.count("--no-first-run"));
  EXPECT_TRUE(all.count("--no-default-browser-check"));
}

}  // namespace
}  // namespace velto::shell
