/*
 * Builds without a system folder dialog: HasFolderDialog is false and every ShowFolderDialog call
 * fails.
 */
#include "shell/folder_dialog.h"

namespace velto::shell {

bool HasFolderDialog() { return false; }

Result<std::string> ShowFolderDialog(std::intptr_t, const std::string&, const std::string&) {
  return Fail("此系统没有系统文件夹对话框");
}

}  // namespace velto::shell
