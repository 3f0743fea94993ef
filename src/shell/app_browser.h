// The browser whose application window shows the program where the build
// has no window of its own (Windows): Microsoft Edge, which every Windows
// 10/11 has, else Google Chrome; and the command line that opens the
// page in a window of its own with a profile of the program's own, so the
// window is never a tab of the user's browser and nothing of the user's
// browsing is touched.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto::shell {

struct AppBrowser {
  std::string Name;  // "Microsoft Edge", "Google Chrome"
  std::string Path;  // the executable
};

// What the search looks at; SystemBrowserLookup gives the system's.
struct BrowserLookup {
  // The registry's App Paths entries of an executable's name, in order.
  std::function<std::vector<std::string>(const std::string& exeName)> Registered;
  // The folders programs are installed in, in order.
  std::vector<std::string> ProgramFolders;
  std::function<bool(const std::string& path)> IsFile;
};

BrowserLookup SystemBrowserLookup();

// Edge's App Paths entries, then Edge in its usual install folders, then
// the same for Chrome; only a path that is a file counts. nullopt when
// neither is found.
std::optional<AppBrowser> FindAppBrowser(const BrowserLookup& lookup);

// The window's size on its first start.
inline constexpr int kAppWindowWidth = 1024;
inline constexpr int kAppWindowHeight = 768;

// The arguments that open `address` as an application window of
// kAppWindowWidth x kAppWindowHeight with the profile in `profileFolder`,
// without first-run or default-browser prompts.
std::vector<std::string> AppWindowArguments(const std::string& address,
                                            const std::string& profileFolder);

}  // namespace velto::shell
