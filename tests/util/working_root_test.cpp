// The working root's rule as a table, the private folder it makes, and the
// resolution following VELTO_SLICE_HOME as tests move it.
#include "util/working_root.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "working_root.h"
#include "util/sys_file.h"

namespace {

namespace fs = std::filesystem;
using velto::util::ChooseWorkingRoot;
using velto::util::RootChoice;
using velto::util::RootInputs;
using velto::util::RootReason;
using std::nullopt;

// One row of the rule table: the inputs handed to ChooseWorkingRoot, and the root and reason it
// should pick.
struct RuleCase {
  const char* name;
  RootInputs in;
  std::optional<RootChoice> want;  // nullopt: no root can be had
};

// RootInputs fields go in this order: VELTO_SLICE_HOME, XDG_DATA_HOME, home, executable folder and
// whether that folder is writable. Optional extras follow: a local data base folder and the
// installer's marker.
TEST(WorkingRootRule, ChoosesInOrder) {
  // Precedence, by the rows: a non-empty VELTO_SLICE_HOME wins, with its trailing slash trimmed.
  // Next comes the installer's marker. Then a writable executable folder outside /usr and /opt is
  // used as it stands. Otherwise the user data folder is used: an absolute XDG_DATA_HOME plus
  // velto-slice, else home plus .local/share/velto-slice. For example, home /home/u with /usr/bin
  // gives /home/u/.local/share/velto-slice.
  const RuleCase cases[] = {
      {"VELTO_SLICE_HOME wins over a folder of the program's own",
       {"/srv/maps/", "/x/data", "/home/u", "/home/u/velto", true},
       RootChoice{"/srv/maps", RootReason::kEnvironment}},
      {"VELTO_SLICE_HOME wins over an installed program",
       {"/srv/maps", nullopt, "/home/u", "/usr/bin", false},
       RootChoice{"/srv/maps", RootReason::kEnvironment}},
      {"an empty VELTO_SLICE_HOME counts as unset",
       {"", nullopt, "/home/u", "/home/u/velto", true},
       RootChoice{"/home/u/velto", RootReason::kBesideExecutable}},
      {"a writable folder of its own: beside the executable",
       {nullopt, nullopt, "/home/u", "/home/u/apps/velto-slice", true},
       RootChoice{"/home/u/apps/velto-slice", RootReason::kBesideExecutable}},
      {"/usr/bin is a system location even when writable (root)",
       {nullopt, nullopt, "/home/u", "/usr/bin", true},
       RootChoice{"/home/u/.local/share/velto-slice", RootReason::kUserDataSystemFolder}},
      {"/usr/local/bin likewise",
       {nullopt, nullopt, "/home/u", "/usr/local/bin", true},
       RootChoice{"/home/u/.local/share/velto-slice", RootReason::kUserDataSystemFolder}},
      {"/opt and below likewise",
       {nullopt, "/data/u", "/home/u", "/opt/velto-slice/bin", true},
       RootChoice{"/data/u/velto-slice", RootReason::kUserDataSystemFolder}},
      {"a folder not writable: the user data folder",
       {nullopt, nullopt, "/home/u", "/srv/shared/velto", false},
       RootChoice{"/home/u/.local/share/velto-slice", RootReason::kUserDataNotWritable}},
      {"an absolute XDG_DATA_HOME is used",
       {nullopt, "/home/u/data/", "/home/u", "/usr/bin", false},
       RootChoice{"/home/u/data/velto-slice", RootReason::kUserDataSystemFolder}},
      {"a relative XDG_DATA_HOME is ignored",
       {nullopt, "data", "/home/u", "/usr/bin", false},
       RootChoice{"/home/u/.local/share/velto-slice", RootReason::kUserDataSystemFolder}},
      {"an unknown executable folder: the user data folder",
       {nullopt, nullopt, "/home/u", "", false},
       RootChoice{"/home/u/.local/share/velto-slice", RootReason::kUserDataExeUnknown}},
      {"/usrlocal is not /usr",
       {nullopt, nullopt, "/home/u", "/usrlocal/bin", true},
       RootChoice{"/usrlocal/bin", RootReason::kBesideExecutable}},
      {"the installer's marker in a writable folder: the user data folder",
       {nullopt, nullopt, "/home/u", "/home/u/AppData/Local/Programs/velto Slice", true,
        "/home/u/AppData/Local", true},
       RootChoice{"/home/u/AppData/Local/velto-slice", RootReason::kUserDataInstalled}},
      {"the marker names the reason in a folder not writable too",
       {nullopt, nullopt, "/home/u", "/srv/apps/velto Slice", false, nullopt, true},
       RootChoice{"/home/u/.local/share/velto-slice", RootReason::kUserDataInstalled}},
      {"VELTO_SLICE_HOME wins over the installer's marker",
       {"/srv/maps", nullopt, "/home/u", "/home/u/Programs/velto Slice", true, nullopt, true},
       RootChoice{"/srv/maps", RootReason::kEnvironment}},
      {"no home and no absolute XDG_DATA_HOME: no root",
       {nullopt, "data", nullopt, "/usr/bin", false},
       nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ChooseWorkingRoot(c.in);
    // When no root can be had, the error must point to VELTO_SLICE_HOME, the input that wins over
    // every other in the table.
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find("VELTO_SLICE_HOME"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Path, c.want->Path);
    EXPECT_EQ(got->Reason, c.want->Reason);
  }
}

// System locations are /usr and /opt and anything below them, matched by whole path components
// after the path is cleaned. So "/usr/../home/u" is not one, and "/optional" or "/srv/usr/bin" do
// not match by prefix.
TEST(WorkingRootRule, SystemLocations) {
  const std::pair<const char*, bool> cases[] = {
      {"/usr", true},          {"/usr/", true},           {"/usr/bin", true},
      {"/usr/local", true},    {"/usr/local/bin", true},  {"/opt", true},
      {"/opt/x/bin", true},    {"/usr/../home/u", false}, {"/home/u/usr", false},
      {"/optional", false},    {"/", false},               {"/srv/usr/bin", false},
  };
  for (const auto& [dir, system] : cases)
    EXPECT_EQ(velto::util::IsSystemLocation(dir), system) << dir;
}

// The umask is cleared, so the 0700 found can only come from MakePrivateDir itself. The parents'
// 0777 then shows they are created with the plain default mode.
TEST(WorkingRootFolder, MadePrivateWithItsParents) {
  velto::testutil::ScratchDir scratch;
  const mode_t old = ::umask(0);  // the folder's mode must not depend on it
  const std::string dir = scratch / "home/.local/share/velto-slice";
  auto made = velto::util::MakePrivateDir(dir);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message();
  velto::util::sys::FileInfo st;
  ASSERT_EQ(velto::util::sys::StatPath(dir, st), 0);
  EXPECT_EQ(st.mode, 0700u);
  ASSERT_EQ(velto::util::sys::StatPath((scratch / "home/.local/share"), st), 0);
  EXPECT_EQ(st.mode, 0777u) << "parents keep the default mode";

  // A folder already there is the user's: left as it is.
  ASSERT_EQ(velto::util::sys::ChangeMode(dir, 0750), 0);
  EXPECT_TRUE(velto::util::MakePrivateDir(dir));
  ASSERT_EQ(velto::util::sys::StatPath(dir, st), 0);
  EXPECT_EQ(st.mode, 0750u);

  // A file in the way is an error naming the folder.
  velto::testutil::WriteText(scratch / "file", "x");
  // Creation fails at "file", a regular file, and the message must hold that blocking path, not
  // only the folder asked for.
  auto blocked = velto::util::MakePrivateDir(scratch / "file/velto-slice");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find(scratch / "file"), std::string::npos)
      << blocked.error().message();
}

// Pointing a testutil WorkingRoot sets VELTO_SLICE_HOME to its folder. CurrentWorkingRoot is
// resolved again on each call rather than kept from the first, so the inner root shows while it
// lives and the first returns after it is gone.
TEST(WorkingRootCurrent, FollowsVeltoSliceHomeAsTestsMoveIt) {
  velto::testutil::WorkingRoot first;
  first.Point();
  auto a = velto::util::CurrentWorkingRoot();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Path, first.path());
  EXPECT_EQ(a->Reason, RootReason::kEnvironment);
  // The console line names the root and, in brackets, says that VELTO_SLICE_HOME chose it.
  EXPECT_EQ(velto::util::WorkingRootLine(),
            "工作目录：" + first.path() + "（由 VELTO_SLICE_HOME 指定）");
  {
    velto::testutil::WorkingRoot second;
    second.Point();
    EXPECT_EQ(velto::util::CurrentWorkingRoot()->Path, second.path());
  }
  EXPECT_EQ(velto::util::CurrentWorkingRoot()->Path, first.path());
}

}  // namespace
