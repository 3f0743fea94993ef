// The ShellContext of a window the program does not draw itself (the
// browser's application window on Windows): the system's folder dialog,
// one at a time, in front of the window the owner names.
//
// Threads: ChooseFolder is called from worker threads and blocks while the
// dialog is open; a second call waits for the first. After Close, calls
// that have not shown their dialog yet, and later calls, answer as
// cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/shell_context.h"

namespace velto::shell {

class DialogFolderChooser : public app::ShellContext {
 public:
  // Shows the dialog: chosen path, "" when cancelled, or the error.
  using ShowDialog = std::function<Result<std::string>(
      std::intptr_t owner, const std::string& title, const std::string& startFolder)>;

  // `owner` gives the window to show the dialog in front of (0: none) at
  // the moment it opens; `show` is the system's dialog unless a test
  // gives another.
  explicit DialogFolderChooser(std::function<std::intptr_t()> owner, ShowDialog show = {});

  // "默认路径不是文件夹: <path>" when the default exists but is no folder;
  // "无法打开文件夹选择框: <cause>" when the system's dialog fails.
  Result<std::string> ChooseFolder(const std::string& title,
                                   const std::string& defaultFolder) override;

  void Close();

 private:
  std::function<std::intptr_t()> owner_;
  ShowDialog show_;
  std::mutex dialogMu_;  // one dialog at a time
  std::mutex stateMu_;
  bool closed_ = false;  // guarded by stateMu_
};

}  // namespace velto::shell
