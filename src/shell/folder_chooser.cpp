/*
 * Lets worker threads ask for a folder through a GTK dialog that only the window's thread may
 * touch. ChooseFolder queues a Request in pending_, posts Show to the window thread and waits on
 * answered_; the dialog's response handler passes the path to Finish, which marks the request done
 * and wakes the waiter. Close settles every pending request as cancelled and destroys dialogs
 * still open. Callbacks reach the chooser through a weak_ptr, so one running after it is gone does
 * nothing.
 */
#include "shell/folder_chooser.h"

#include <filesystem>
#include <utility>

#include "shell/window_thread.h"

namespace velto::shell {

// What a callback on the window's thread needs: the chooser (which may be
// gone by then) and the request it serves.
struct GtkFolderChooser::Invocation {
  std::weak_ptr<GtkFolderChooser> chooser;
  std::shared_ptr<Request> request;
};

GtkFolderChooser::GtkFolderChooser(GtkWindow* parent) : parent_(parent) {}

Result<std::string> GtkFolderChooser::ChooseFolder(const std::string& title,
                                                   const std::string& defaultFolder) {
  if (!defaultFolder.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(defaultFolder, ec) &&
        !std::filesystem::is_directory(defaultFolder, ec))
      return Fail("默认路径不是文件夹: " + defaultFolder);
  }
  // Waiting here on the thread that runs the main loop would block the very loop that must show
  // the dialog, so the call fails instead.
  if (g_main_context_is_owner(g_main_context_default()))
    return Fail("文件夹选择框不能在窗口线程上等待");

  auto request = std::make_shared<Request>();
  request->Title = title;
  request->Folder = defaultFolder;
  std::unique_lock lock(mu_);
  if (closed_) return std::string();
  pending_.push_back(request);
  PostToWindowThread(&GtkFolderChooser::Show, new Invocation{weak_from_this(), request},
                     [](gpointer data) { delete static_cast<Invocation*>(data); });
  // The predicate covers spurious wakeups; only Finish or Close sets Done, and Path is empty for a
  // cancel or a Close.
  answered_.wait(lock, [&] { return request->Done; });
  return request->Path;
}

gboolean GtkFolderChooser::Show(gpointer data) {
  auto* invocation = static_cast<Invocation*>(data);
  std::shared_ptr<GtkFolderChooser> self = invocation->chooser.lock();
  const std::shared_ptr<Request>& request = invocation->request;
  if (!self) return G_SOURCE_REMOVE;
  {
    std::lock_guard lock(self->mu_);
    // Close or an earlier answer may have settled the request while this callback was queued; no
    // dialog is shown then.
    if (self->closed_ || request->Done) return G_SOURCE_REMOVE;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request->Title.c_str(), self->parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
      GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 800, 560);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  if (!request->Folder.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->Folder.c_str());
  request->Dialog = dialog;
  g_signal_connect_data(dialog, "response", G_CALLBACK(&GtkFolderChooser::OnResponse),
                        new Invocation{self, request},
                        [](gpointer data, GClosure*) { delete static_cast<Invocation*>(data); },
                        GConnectFlags{});
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

void GtkFolderChooser::OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* invocation = static_cast<Invocation*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  std::shared_ptr<Request> request = invocation->request;
  request->Dialog = nullptr;
  if (auto self = invocation->chooser.lock()) self->Finish(request, std::move(path));
  // Frees `invocation` through the handler's destroy notify.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void GtkFolderChooser::Finish(const std::shared_ptr<Request>& request, std::string path) {
  std::lock_guard lock(mu_);
  // A request already settled by Close stays cancelled even if its dialog answers afterwards.
  if (request->Done) return;
  request->Done = true;
  request->Path = std::move(path);
  pending_.remove(request);
  answered_.notify_all();
}

void GtkFolderChooser::Close() {
  // Requests are settled and waiters woken under mu_; the dialogs are destroyed only after it is
  // released, since mu_ is not recursive and Finish takes it.
  std::list<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open.swap(pending_);
    for (auto& request : open) {
      request->Done = true;
      request->Path.clear();
    }
    answered_.notify_all();
  }
  for (auto& request : open) {
    if (request->Dialog != nullptr) {
      GtkWidget* dialog = std::exchange(request->Dialog, nullptr);
      gtk_widget_destroy(dialog);
    }
  }
}

}  // namespace velto::shell
