/*
 * Clears a start folder that does not exist, then passes the request to the window's chooser, or
 * fails when no window exists.
 */
#include "app/select_folder.h"

#include "util/fs.h"

namespace velto::app {

Result<std::string> SelectFolder(ShellContext* ctx, const std::string& title,
                                 const std::string& defaultFolder) {
  std::string start = defaultFolder;
  if (!start.empty() && !util::PathExists(start)) start.clear();
  if (ctx == nullptr) return Fail("窗口尚未启动，无法选择文件夹");
  return ctx->ChooseFolder(title, start);
}

}  // namespace velto::app
