// The real desktop window on a virtual X display: velto-slice opens its
// window, the page comes from the executable, calls travel through
// window.veltoBridge and back (a result and a rejection), the snapshot of
// the window shows more than a blank page, and Quit ends the process with 0.
// Runs on a private Xvfb display; a machine without Xvfb fails the test
// rather than skipping it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "imaging/image_decode.h"
#include "models/json_codec.h"
#include "scratch_dir.h"
#include "shell/web_assets.h"
#include "virtual_display.h"

namespace velto::shell {
namespace {

using models::Json;
using testutil::ReadText;
using testutil::ScratchDir;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int RunShell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The <title> of the index.html built into the executable.
std::string EmbeddedTitle() {
  auto index = FindWebAsset("index.html");
  if (!index) return "";
  std::string_view html = index->Data;
  size_t open = html.find("<title>");
  size_t close = html.find("</title>");
  if (open == std::string_view::npos || close == std::string_view::npos) return "";
  open += 7;
  return std::string(html.substr(open, close - open));
}

TEST(XvfbWindowTest, WindowLoadsThePageAndAnswersBridgeCalls) {
  testutil::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb is needed (scripts/install-deps.sh installs it)";
  ScratchDir home, probe, io;
  const std::string env = "VELTO_SLICE_HOME=" + Quote(home.path());
  ASSERT_EQ(RunShell(env + " " + Quote(VELTO_SLICE_BINARY) +
                " call CreateTask '{\"Name\":\"x\"}' >/dev/null 2>&1"),
            0);

  // Web-view data and caches go to the scratch folder; no session bus is
  // needed with the in-memory settings backend.
  const std::string command =
      "env -u WAYLAND_DISPLAY DISPLAY=" + display.name() + " " + env +
      " VELTO_SLICE_WINDOW_PROBE=" + Quote(probe.path()) +
      " GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1" +
      " XDG_DATA_HOME=" + Quote(io / "data") + " XDG_CACHE_HOME=" + Quote(io / "cache") +
      " XDG_CONFIG_HOME=" + Quote(io / "config") +
      " timeout -k 5 100 " + Quote(VELTO_SLICE_BINARY) +
      " >" + Quote(io / "out") + " 2>&1";
  int exitCode = RunShell(command);
  std::string output = ReadText(io / "out");
  ASSERT_EQ(exitCode, 0) << output;

  Json report = Json::parse(ReadText(probe / "probe.json"), nullptr, false);
  ASSERT_TRUE(report.is_object()) << ReadText(probe / "probe.json") << "\n" << output;
  EXPECT_EQ(report["mode"], "desktop");
  std::string title = EmbeddedTitle();
  EXPECT_FALSE(title.empty());
  EXPECT_EQ(report["title"], title);
  ASSERT_EQ(report["ok"], true) << report.dump();
  ASSERT_TRUE(report["result"].is_array()) << report.dump();
  ASSERT_EQ(report["result"].size(), 1u);
  EXPECT_EQ(report["result"][0]["Name"], "x");
  EXPECT_EQ(report["result"][0]["Id"], 1);
  ASSERT_TRUE(report["argumentError"].is_string()) << report.dump();
  EXPECT_TRUE(report["argumentError"].get<std::string>().starts_with("error parsing arguments: "))
      << report.dump();

  auto snapshot = imaging::DecodeImageFile(probe / "window.png");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  EXPECT_EQ(snapshot->width(), 1024);
  EXPECT_EQ(snapshot->height(), 768);
  std::set<uint32_t> colours;
  for (int y = 0; y < snapshot->height() && colours.size() < 2; y += 4) {
    const uint8_t* row = snapshot->view().Row(y);
    for (int x = 0; x < snapshot->width(); x += 4) {
      const uint8_t* p = row + 4 * x;
      colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  }
  EXPECT_GT(colours.size(), 1u) << "the window shows a blank page";
}

}  // namespace
}  // namespace velto::shell
