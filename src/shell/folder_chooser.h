// The window's ShellContext: GTK's folder chooser, shown on the window's
// thread, modal and transient for the window, while the calling worker
// thread waits for the user's answer.
//
// Threads: ChooseFolder is called from worker threads (never the window's);
// the constructor and Close run on the window's thread. After Close, open
// choosers are gone, every waiting call has returned as cancelled, and
// later calls return as cancelled at once, so no worker is left waiting on
// a window that no longer exists.
#pragma once

#include <gtk/gtk.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell_context.h"

namespace velto::shell {

class GtkFolderChooser : public app::ShellContext,
                         public std::enable_shared_from_this<GtkFolderChooser> {
 public:
  explicit GtkFolderChooser(GtkWindow* parent);

  // "默认路径不是文件夹: <path>" when the default exists but is no folder.
  Result<std::string> ChooseFolder(const std::string& title,
                                   const std::string& defaultFolder) override;

  void Close();

 private:
  struct Request {
    std::string Title;
    std::string Folder;
    bool Done = false;            // guarded by mu_
    std::string Path;             // the answer, once done
    GtkWidget* Dialog = nullptr;  // window thread only
  };
  struct Invocation;

  static gboolean Show(gpointer data);
  static void OnResponse(GtkDialog* dialog, gint response, gpointer data);
  // Records the answer of `request` (once) and wakes its caller.
  void Finish(const std::shared_ptr<Request>& request, std::string path);

  GtkWindow* parent_;
  std::mutex mu_;
  std::condition_variable answered_;
  bool closed_ = false;
  std::list<std::shared_ptr<Request>> pending_;
};

}  // namespace velto::shell
