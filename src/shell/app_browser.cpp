/*
 * Finds an installed Microsoft Edge or Google Chrome and builds the command line that opens a page
 * in it as an application window. SystemBrowserLookup packs the registry query, the program
 * folders and a file test into a BrowserLookup. FindAppBrowser takes each entry of kBrowsers in
 * turn, gathers its candidate paths and returns the first one IsFile accepts. AppWindowArguments
 * only formats switches.
 */
#include "shell/app_browser.h"

#include <filesystem>

#include "util/installed_programs.h"
#include "util/utf8_path.h"

namespace velto::shell {
namespace {

struct KnownBrowser {
  const char* Name;
  const char* ExeName;
  // Below a programs folder.
  const char* InstallPath;
};

// Order is priority: every Edge candidate is tried before any Chrome one.
constexpr KnownBrowser kBrowsers[] = {
    {"Microsoft Edge", "msedge.exe", "Microsoft/Edge/Application/msedge.exe"},
    {"Google Chrome", "chrome.exe", "Google/Chrome/Application/chrome.exe"},
};

}  // namespace

BrowserLookup SystemBrowserLookup() {
  return BrowserLookup{
      .Registered = [](const std::string& exe) { return util::RegisteredAppPaths(exe); },
      .ProgramFolders = util::ProgramFolders(),
      .IsFile =
          [](const std::string& path) {
            std::error_code ec;
            // With an error code, a missing or unreadable path yields false instead of throwing.
            return std::filesystem::is_regular_file(util::Utf8Path(path), ec);
          },
  };
}

std::optional<AppBrowser> FindAppBrowser(const BrowserLookup& lookup) {
  for (const KnownBrowser& browser : kBrowsers) {
    std::vector<std::string> candidates;
    // An empty Registered function leaves only the program-folder candidates.
    if (lookup.Registered) candidates = lookup.Registered(browser.ExeName);
    for (const std::string& folder : lookup.ProgramFolders) {
      // make_preferred turns the forward slashes of InstallPath into the platform's separators.
      std::filesystem::path path = util::Utf8Path(folder) / util::Utf8Path(browser.InstallPath);
      candidates.push_back(util::PathUtf8(path.make_preferred()));
    }
    for (const std::string& path : candidates)
      if (!path.empty() && lookup.IsFile(path)) return AppBrowser{browser.Name, path};
  }
  return std::nullopt;
}

std::vector<std::string> AppWindowArguments(const std::string& address,
                                            const std::string& profileFolder) {
  return {
      "--app=" + address,
      "--user-data-dir=" + profileFolder,
      "--window-size=" + std::to_string(kAppWindowWidth) + "," + std::to_string(kAppWindowHeight),
      "--no-first-run",
      "--no-default-browser-check",
      // Nothing of the profile is synced, and no background process is
      // left behind once the window closes.
      "--disable-sync",
      "--no-service-autorun",
      "--disable-background-mode",
  };
}

}  // namespace velto::shell
