/*
 * Checks the default folder, then runs one dialog at a time through the show function, passing the
 * owner's window handle as it is at that moment. Close only sets a flag, so a dialog already
 * showing runs to its end.
 */
#include "shell/dialog_folder_chooser.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "shell/folder_dialog.h"
#include "util/utf8_path.h"

namespace velto::shell {

DialogFolderChooser::DialogFolderChooser(std::function<std::intptr_t()> owner, ShowDialog show)
    : owner_(std::move(owner)), show_(show ? std::move(show) : ShowDialog(&ShowFolderDialog)) {}

Result<std::string> DialogFolderChooser::ChooseFolder(const std::string& title,
                                                      const std::string& defaultFolder) {
  if (!defaultFolder.empty()) {
    std::error_code ec;
    const std::filesystem::path folder = util::Utf8Path(defaultFolder);
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec))
      return Fail("默认路径不是文件夹: " + defaultFolder);
  }
  // Taken before the closed check, so a call queued behind an open dialog sees a Close made
  // meanwhile and answers as cancelled.
  std::lock_guard dialog(dialogMu_);
  {
    std::lock_guard lock(stateMu_);
    if (closed_) return std::string();
  }
  Result<std::string> chosen = show_(owner_ ? owner_() : 0, title, defaultFolder);
  if (!chosen) return FailWrap("无法打开文件夹选择框: ", chosen.error());
  return chosen;
}

void DialogFolderChooser::Close() {
  std::lock_guard lock(stateMu_);
  closed_ = true;
}

}  // namespace velto::shell
