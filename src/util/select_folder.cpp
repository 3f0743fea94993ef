/*
 * Asks the window shell for a folder, starting in the default folder only when it exists
 * (otherwise with an empty start), and fails with a message when there is no window context.
 */
#include "util/select_folder.h"

#include "util/fs.h"

namespace velto::util {

Result<std::string> SelectFolder(shell::ShellContext* ctx, const std::string& title,
                                 const std::string& default_folder) {
  std::string start = default_folder;
  if (!start.empty() && !PathExists(start)) start.clear();
  if (ctx == nullptr) return Fail("窗口尚未启动，无法选择文件夹");
  return ctx->ChooseFolder(title, start);
}

}  // namespace velto::util
