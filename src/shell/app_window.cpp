#include "shell/app_window.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "log/log.h"
#include "shell/browser_mode.h"
#include "shell/browser_server.h"
#include "shell/dialog_folder_chooser.h"
#include "shell/folder_dialog.h"
#include "util/child_process.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/open_folder.h"
#include "util/program_start.h"
#include "util/stop_signals.h"
#include "util/utf8_path.h"
#include "util/working_root.h"

namespace velto::shell {
namespace {

constexpr const char* kProfileFolder = "window-profile";
constexpr std::chrono::milliseconds kWatchStep{200};

// Chromium's browsers hold "lockfile" in a profile open, and delete-proof,
// while they run. A second browser started on a profile in use would hand
// its window to the first and end at once, ending this program with it, so
// a second program running at the same time gets a profile of its own.
std::string FreeProfile(const std::string& root) {
  std::string folder;
  for (int n = 1; n <= 16; ++n) {
    std::string name = n == 1 ? std::string(kProfileFolder)
                              : std::string(kProfileFolder) + "-" + std::to_string(n);
    folder = util::PathUtf8((util::Utf8Path(root) / name).make_preferred());
    std::error_code ec;
    const std::filesystem::path lock = util::Utf8Path(folder) / "lockfile";
    std::filesystem::remove(lock, ec);
    if (!std::filesystem::exists(lock, ec)) return folder;
  }
  return folder;
}

// Watches the browser's process and counts its end as a request to stop.
class BrowserWatch {
 public:
  BrowserWatch(util::ChildProcess& browser, util::StopSignals& stop)
      : thread_([this, &browser, &stop] {
          while (!done_.load()) {
            if (browser.WaitFor(kWatchStep)) {
              ended_.store(true);
              stop.Notify();
              return;
            }
          }
        }) {}
  ~BrowserWatch() {
    done_.store(true);
    thread_.join();
  }
  BrowserWatch(const BrowserWatch&) = delete;
  BrowserWatch& operator=(const BrowserWatch&) = delete;
  bool Ended() const { return ended_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;  // last: started once the flags exist
};

// Opens the window's browser; null (with the reason logged) when there is
// none to open.
std::unique_ptr<util::ChildProcess> OpenAppWindow(const AppWindowOptions& options,
                                                  const std::string& address) {
  std::optional<AppBrowser> browser =
      FindAppBrowser(options.Lookup ? *options.Lookup : SystemBrowserLookup());
  if (!browser) {
    log::Info(0, "未找到 Microsoft Edge 或 Google Chrome，改用默认浏览器打开界面");
    return nullptr;
  }
  auto root = util::CurrentWorkingRoot();
  if (!root) {
    log::Error(0, "无法打开程序窗口：" + root.error().message());
    return nullptr;
  }
  const std::string profile = FreeProfile(root->Path);
  if (Status made = util::MakeDirs(profile); !made) {
    log::Error(0, "无法创建浏览器配置文件夹 " + profile + "：" + made.error().message());
    return nullptr;
  }
  auto started = util::ChildProcess::Start(browser->Path, AppWindowArguments(address, profile));
  if (!started) {
    log::Error(0, "无法启动 " + browser->Name + "：" + started.error().message());
    return nullptr;
  }
  log::Info(0, "程序窗口由 " + browser->Name + " 打开：" + browser->Path);
  return std::move(*started);
}

}  // namespace

Status RunAppWindow(app::App& app, const AppWindowOptions& options) {
  // A start without arguments shows a window, never a console beside it.
  util::ReleaseOwnConsole();
  auto caught = util::StopSignals::Catch({});
  if (!caught) return Fail(caught.error());
  util::StopSignals& stop = **caught;
  auto server = BrowserServer::Start(app, {0, [&stop] { stop.Notify(); }});
  if (!server) return Fail(server.error());
  const std::string address = (*server)->Address();
  util::ConsoleLine(address);

  std::shared_ptr<util::ChildProcess> browser = OpenAppWindow(options, address);
  std::shared_ptr<DialogFolderChooser> chooser;
  if (HasFolderDialog()) {
    std::weak_ptr<util::ChildProcess> window = browser;
    chooser = std::make_shared<DialogFolderChooser>([window] {
      auto alive = window.lock();
      return alive ? alive->MainWindow() : std::intptr_t{0};
    });
  }
  app.Startup(chooser);
  if (!browser) {
    auto open = options.OpenDefault ? options.OpenDefault : &util::OpenInBrowser;
    if (Status opened = open(address); !opened) {
      log::Error(0, "无法打开浏览器：" + opened.error().message());
      std::fprintf(stderr, "无法打开浏览器：%s\n", opened.error().message().c_str());
    }
    stop.Wait();
  } else {
    BrowserWatch watch(*browser, stop);
    stop.Wait();
    if (!watch.Ended()) {
      // Quit or Ctrl-C: the window goes with the program.
      // A browser with no window to close (still starting) is ended.
      if (!browser->RequestClose() || !browser->WaitFor(options.CloseGrace)) {
        browser->Kill();
        browser->WaitFor(std::chrono::seconds(1));
      }
    }
  }
  if (chooser) chooser->Close();
  EndServing(**server);
  app.Startup(nullptr);
  return Ok();
}

}  // namespace velto::shell
