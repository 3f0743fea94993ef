// GTK's folder chooser behind SelectFolder, on a private Xvfb display: it
// opens on the window's thread at the default folder, modal to the window,
// while the calling thread waits; it answers the chosen folder, the empty
// text when cancelled, an error for a default that is a file; and closing
// the window releases a call that is still waiting.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "scratch_dir.h"
#include "shell/folder_chooser.h"
#include "virtual_display.h"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;
using testutil::ScratchDir;

class XvfbFolderChooserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new testutil::VirtualDisplay();
    if (display_->name().empty()) return;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    // Let go of the X server before stopping it.
    if (gtk_ready_) gdk_display_close(gdk_display_get_default());
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(display_->name().empty()) << "Xvfb is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(gtk_ready_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window_);
    chooser_ = std::make_shared<GtkFolderChooser>(GTK_WINDOW(window_));
    std::filesystem::create_directories(scratch_ / "maps/west");
    testutil::WriteText(scratch_ / "notes.txt", "x");
  }
  void TearDown() override {
    if (chooser_) chooser_->Close();
    if (window_) gtk_widget_destroy(window_);
    Pump([] { return false; }, 50ms);
  }

  // Runs the window's loop on this thread until `done` or the time is up.
  static bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Asks for a folder on a worker thread, as a bound call does. The fixture
  // keeps the call, so that a failed test still closes the chooser (in
  // TearDown) before the call's thread is waited for.
  std::future<Result<std::string>>& Ask(std::string title, std::string folder) {
    return calls_.emplace_back(std::async(std::launch::async, [this, title, folder] {
      return chooser_->ChooseFolder(title, folder);
    }));
  }

  // The open chooser dialog, or nullptr.
  static GtkWidget* OpenDialog() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
  }

  // Pumps until the answer has arrived.
  static Result<std::string> Answer(std::future<Result<std::string>>& pending) {
    EXPECT_TRUE(Pump([&] { return pending.wait_for(0s) == std::future_status::ready; }));
    return pending.get();
  }

  static testutil::VirtualDisplay* display_;
  static bool gtk_ready_;
  std::list<std::future<Result<std::string>>> calls_;
  ScratchDir scratch_;
  GtkWidget* window_ = nullptr;
  std::shared_ptr<GtkFolderChooser> chooser_;
};

testutil::VirtualDisplay* XvfbFolderChooserTest::display_ = nullptr;
bool XvfbFolderChooserTest::gtk_ready_ = false;

TEST_F(XvfbFolderChooserTest, OpensAtTheDefaultFolderAndAnswersTheChoice) {
  const std::string maps = scratch_ / "maps";
  auto& pending = Ask("选择源图文件夹", maps);
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(Pump([&] { return (dialog = OpenDialog()) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "选择源图文件夹");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(current, maps.c_str());
  g_free(current);
  // The caller is still waiting for the user.
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);

  const std::string west = scratch_ / "maps/west";
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), west.c_str());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  Result<std::string> chosen = Answer(pending);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
  EXPECT_EQ(*chosen, west);
  EXPECT_TRUE(Pump([] { return OpenDialog() == nullptr; }));
}

TEST_F(XvfbFolderChooserTest, CancelAnswersTheEmptyText) {
  auto& pending = Ask("选择输出文件夹", "");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(Pump([&] { return (dialog = OpenDialog()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  Result<std::string> chosen = Answer(pending);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
  EXPECT_EQ(*chosen, "");
}

TEST_F(XvfbFolderChooserTest, DefaultThatIsAFileIsRefused) {
  const std::string file = scratch_ / "notes.txt";
  auto& pending = Ask("选择源图文件夹", file);
  Result<std::string> chosen = Answer(pending);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error().message(), "默认路径不是文件夹: " + file);
  EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(XvfbFolderChooserTest, ClosingTheWindowReleasesWaitingCalls) {
  auto& pending = Ask("选择源图文件夹", "");
  ASSERT_TRUE(Pump([] { return OpenDialog() != nullptr; }));
  chooser_->Close();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  Result<std::string> chosen = pending.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, "");
  EXPECT_TRUE(Pump([] { return OpenDialog() == nullptr; }));

  // Later calls do not wait for a window that is gone.
  auto& late = Ask("选择源图文件夹", "");
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(late.get().value_or("?"), "");
}

}  // namespace
}  // namespace velto::shell
