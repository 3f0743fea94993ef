// The chooser of Windows' application window: what reaches the system's
// dialog, its answers and failures, one dialog at a time, and the end.
#include "shell/dialog_folder_chooser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "scratch_dir.h"
#include "shell/folder_dialog.h"
#include "util/environment.h"

namespace velto::shell {
namespace {

using testutil::ScratchDir;

TEST(DialogFolderChooser, PassesTitleStartAndOwnerAndReturnsTheAnswer) {
  std::string title, start;
  std::intptr_t owner = -1;
  DialogFolderChooser chooser([] { return std::intptr_t{42}; },
                              [&](std::intptr_t o, const std::string& t, const std::string& s) {
                                owner = o;
                                title = t;
                                start = s;
                                return Result<std::string>(std::string("D:\\影像"));
                              });
  auto chosen = chooser.ChooseFolder("请选择源图文件夹", "");
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(*chosen, "D:\\影像");
  EXPECT_EQ(owner, 42);
  EXPECT_EQ(title, "请选择源图文件夹");
  EXPECT_EQ(start, "");
}

TEST(DialogFolderChooser, ErrorsSayWhyAndCancelIsEmpty) {
  ScratchDir dir;
  const std::string file = dir / "a.png";
  ASSERT_TRUE(util::WriteWholeFile(file, "x"));
  int shown = 0;
  DialogFolderChooser cancelling({}, [&](std::intptr_t, const std::string&, const std::string&) {
    ++shown;
    return Result<std::string>(std::string());
  });
  // A default that is a file never reaches the dialog.
  auto onFile = cancelling.ChooseFolder("t", file);
  ASSERT_FALSE(onFile);
  EXPECT_EQ(onFile.error().message(), "默认路径不是文件夹: " + file);
  EXPECT_EQ(shown, 0);
  auto cancelled = cancelling.ChooseFolder("t", dir.path());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(shown, 1);

  DialogFolderChooser failing({}, [](std::intptr_t, const std::string&, const std::string&) {
    return Result<std::string>(Fail("Show: 拒绝访问 (0x80070005)"));
  });
  auto failed = failing.ChooseFolder("t", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "无法打开文件夹选择框: Show: 拒绝访问 (0x80070005)");
}

TEST(DialogFolderChooser, OneDialogAtATimeAndNoneAfterClose) {
  std::atomic<int> open{0}, most{0}, shown{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  DialogFolderChooser chooser({}, [&](std::intptr_t, const std::string&, const std::string&) {
    const int now = ++open;
    most = std::max(most.load(), now);
    ++shown;
    released.wait();
    --open;
    return Result<std::string>(std::string("/picked"));
  });
  auto first = std::async(std::launch::async, [&] { return chooser.ChooseFolder("a", ""); });
  auto second = std::async(std::launch::async, [&] { return chooser.ChooseFolder("b", ""); });
  while (shown.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second call waits behind the first; the window closes meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  chooser.Close();
  release.set_value();
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(shown.load(), 1);
  EXPECT_EQ(*a + *b, "/picked");  // one answered, the other cancelled
  auto later = chooser.ChooseFolder("c", "");
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, "");
}

// The system's dialog where the build has one, on a machine without a
// desktop (the Windows checks run Wine headless and say so): it cannot be
// shown, and the failure names the step and the system's reason. Where a
// desktop is, the dialog would wait for a user; it is tried by hand there.
TEST(FolderDialog, WithoutADesktopFailsWithTheSystemsReason) {
  if (HasFolderDialog() && !util::GetEnv("VELTO_SLICE_TEST_NO_DESKTOP"))
    GTEST_SKIP() << "a desktop is there: the dialog would wait for a user";
  auto shown = ShowFolderDialog(0, "请选择源图文件夹", "");
  ASSERT_FALSE(shown);
  if (HasFolderDialog()) {
    EXPECT_NE(shown.error().message().find("(0x"), std::string::npos) << shown.error().message();
  }
  DialogFolderChooser chooser({});
  auto chosen = chooser.ChooseFolder("请选择源图文件夹", "");
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(chosen.error().message().starts_with("无法打开文件夹选择框: "))
      << chosen.error().message();
}

}  // namespace
}  // namespace velto::shell
