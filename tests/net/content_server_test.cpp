// The content server: the built-in server's two documents and its 404s, its
// loopback-only listening, the base-address setting with its validation and
// precedence, and the command-line option.
#include "net/content_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "net/http_get.h"
#include "scratch_dir.h"
#include "util/embedded.h"

// The embedded `content` bundle named here is what `embedded::content()` returns below, so the
// welcome test can compare the served body with the executable's own bytes.
VELTO_EMBEDDED_BUNDLE(content)

namespace velto::net {
namespace {

// Every one of these markers must still appear in the served preview template. The test at the
// loop over them fails on the first one that is missing.
constexpr const char* kPlaceholders[] = {
    "{centerLng}", "{centerLat}", "{minLevel}", "{maxLevel}", "{corrdType}",
    "{OriginalCoordinateSystem}", "{west}", "{south}", "{east}", "{north}", "{tileExt}",
    "{basemapUrl}", "{title}", "{tileUrl}", "{tileSize}", "{scheme}", "{archive}",
    "{archiveFormat}", "{attribution}"};

int PortOf(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

std::string Lower(std::string text) {
  // Lower-cases ASCII only. The cast to unsigned char keeps UTF-8 bytes, which are negative as
  // `char`, out of the range where `std::tolower` is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Leaves the process-wide setting as it found it (none), whatever a test set.
class ContentServerSetting : public ::testing::Test {
 protected:
  // The setting is process-wide, so a base left by an earlier test would otherwise change what
  // `ContentServerBase` returns here.
  void SetUp() override { ClearContentServerBase(); }
  // Also drops the environment variable, because the environment test sets it and later tests in
  // the process would read it.
  void TearDown() override {
    ClearContentServerBase();
    ::unsetenv(kContentServerEnv);
  }
};

TEST(ContentServerTest, BuiltInServerServesBothDocuments) {
  // Returns the base address of the running server without a trailing slash. A second call hands
  // back the same address rather than starting another server.
  auto base = StartBuiltInContentServer();
  ASSERT_TRUE(base) << base.error().message();
  EXPECT_TRUE(base->starts_with("http://127.0.0.1:")) << *base;
  EXPECT_FALSE(base->ends_with("/"));
  auto again = StartBuiltInContentServer();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *base) << "a second start must reuse the running server";

  httplib::Client client("127.0.0.1", PortOf(*base));
  // The query string does not stop the exact path from matching; the test still expects 200 and
  // the embedded bytes.
  auto welcome = client.Get("/slice/welcome_v1.0.html?r=0.5274198432");
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->status, 200);
  EXPECT_EQ(welcome->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(welcome->body, *util::FindEmbedded(embedded::content(), "slice/welcome_v1.0.html"));
  // Shown inside the front end with scripts inert and no network: plain
  // HTML and CSS only, nothing fetched.
  const std::string page = Lower(welcome->body);
  EXPECT_NE(page.find("<div class=\"vs-welcome\">"), std::string::npos);
  for (const char* banned : {"<script", "<html", "<head", "<link", "<img", "<iframe", "http://",
                             "https://", "url(", "@import", "javascript:"}) {
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  }
  // Matches white space followed by "on", letters and "=", as in " onclick =". This catches event
  // attributes the fixed list above cannot name.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)"))) << "inline event handler";

  auto tpl = client.Get("/slice/demo/demo.tpl");
  ASSERT_TRUE(tpl);
  EXPECT_EQ(tpl->status, 200);
  EXPECT_EQ(tpl->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  // A whole page with Leaflet and the PMTiles reader inlined (their
  // licences kept) that needs no network: no absolute address anywhere, no
  // source-map reference.
  const std::string& text = tpl->body;
  EXPECT_GT(text.size(), 100'000u);
  for (const char* key : kPlaceholders) EXPECT_NE(text.find(key), std::string::npos) << key;
  // The folder tile path is built in the page by joining this literal with the `tileExt` variable,
  // so the exact spelling is checked.
  EXPECT_NE(text.find("'tiles/{z}/{x}_{y}.' + tileExt"), std::string::npos);
  EXPECT_NE(text.find("var bakedBasemap = {basemapUrl};"), std::string::npos);
  EXPECT_NE(text.find("Redistribution and use in source and binary forms"), std::string::npos);
  EXPECT_NE(text.find("var pmtiles="), std::string::npos);
  EXPECT_NE(text.find("Copyright 2021 Protomaps LLC"), std::string::npos);
  // Checked on the original text and not on `lower`, since the marker is matched with its own
  // case.
  EXPECT_EQ(text.find("@inline"), std::string::npos) << "a marker was left in";
  const std::string lower = Lower(text);
  EXPECT_EQ(lower.find("http://"), std::string::npos);
  EXPECT_EQ(lower.find("https://"), std::string::npos);
  EXPECT_EQ(lower.find("sourcemappingurl"), std::string::npos);
  EXPECT_EQ(lower.find("url(images/"), std::string::npos);
  EXPECT_EQ(lower.find("<script src"), std::string::npos);
  EXPECT_EQ(lower.find("<link"), std::string::npos);
}

TEST(ContentServerTest, BuiltInServerAnswersEverythingElseWith404) {
  auto base = StartBuiltInContentServer();
  ASSERT_TRUE(base) << base.error().message();
  // Each path differs from the two served ones by case, trailing slash, extra segment, doubled
  // slash or suffix. Only the exact paths answer.
  for (const char* path : {"/", "/slice", "/slice/", "/slice/welcome_v1.0.htm",
                           "/slice/welcome_v1.0.html/x", "/slice/demo/demo.html",
                           "/SLICE/demo/demo.tpl", "/demo.tpl", "/slice//demo/demo.tpl"}) {
    // `Get` passes the server's status through unchanged, so the 404 shows up directly in `Code`.
    models::ApiResponse res = Get(*base + path, {});
    EXPECT_EQ(res.Code, 404) << path;
  }
  httplib::Client client("127.0.0.1", PortOf(*base));
  // A POST to a served path is also a 404: only GET of the two exact paths is answered.
  auto post = client.Post("/slice/demo/demo.tpl", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);
}

// Connects to addr:port; true when the connection was accepted.
bool Connects(const char* addr, int port) {
  // Returns false when no socket can be made. `inet_pton` is not checked, so `addr` must be a
  // valid dotted IPv4 literal.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, addr, &sa.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

TEST(ContentServerTest, BuiltInServerListensOnlyOn127001) {
  auto base = StartBuiltInContentServer();
  ASSERT_TRUE(base) << base.error().message();
  int port = PortOf(*base);
  EXPECT_TRUE(Connects("127.0.0.1", port));
  // Another loopback address reaches every socket bound to all interfaces,
  // but not one bound to 127.0.0.1 alone.
  EXPECT_FALSE(Connects("127.0.0.2", port));
}

// Without a setting the built-in documents are used, and a document can be
// read straight from the executable (the bytes the server answers with);
// with a setting nothing built in is used.
TEST_F(ContentServerSetting, WithoutSettingTheBuiltInServerIsUsed) {
  auto builtIn = StartBuiltInContentServer();
  ASSERT_TRUE(builtIn);
  // With no setting, the base is the built-in server's own address.
  EXPECT_EQ(ContentServerBase(), *builtIn);
  // Gives the document's bytes only for a built-in path while no setting is active. The unknown
  // path and the state after `SetContentServerBase` below both yield nothing.
  auto direct = BuiltInDocumentInUse(kPreviewTemplatePath);
  ASSERT_TRUE(direct);
  httplib::Client client("127.0.0.1", PortOf(*builtIn));
  auto served = client.Get(std::string(kPreviewTemplatePath));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, *direct);
  EXPECT_FALSE(BuiltInDocumentInUse("/slice/demo/other.tpl"));

  ASSERT_TRUE(SetContentServerBase("http://content.test:8080"));
  EXPECT_EQ(ContentServerBase(), "http://content.test:8080");
  EXPECT_FALSE(BuiltInDocumentInUse(kPreviewTemplatePath));
  // Clearing restores the built-in address and the direct read, without restarting anything.
  ClearContentServerBase();
  EXPECT_EQ(ContentServerBase(), *builtIn);
  EXPECT_TRUE(BuiltInDocumentInUse(kPreviewTemplatePath));
}

TEST_F(ContentServerSetting, ValidatesAndNormalisesTheAddress) {
  struct Case {
    const char* input;
    const char* base;  // nullptr: rejected
  };
  // Normalisation drops every trailing slash ("//" included), keeps the scheme's case, any path
  // and an IPv6 literal. A missing scheme or host, a scheme other than http or https, a query, a
  // fragment or user info is rejected.
  const Case cases[] = {
      {"http://content.test:8080", "http://content.test:8080"},
      {"http://content.test:8080/", "http://content.test:8080"},
      {"https://content.test//", "https://content.test"},
      {"HTTPS://content.test", "HTTPS://content.test"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://content.test/mirror/", "http://content.test/mirror"},
      {"", nullptr},
      {"content.test:8080", nullptr},
      {"//content.test", nullptr},
      {"/slice", nullptr},
      {"ftp://content.test", nullptr},
      {"file:///srv/content", nullptr},
      {"http://", nullptr},
      {"http://content.test/?v=1", nullptr},
      {"http://content.test/#top", nullptr},
      {"http://user:pw@content.test", nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from a known value, so a rejected input can be shown to leave the previous
    // base in place.
    ASSERT_TRUE(SetContentServerBase("http://previous.test"));
    Status set = SetContentServerBase(c.input);
    if (c.base) {
      EXPECT_TRUE(set) << c.input << ": " << set.error().message();
      EXPECT_EQ(ContentServerBase(), c.base) << c.input;
    } else {
      ASSERT_FALSE(set) << c.input;
      EXPECT_TRUE(set.error().message().starts_with("内容服务地址无效: ")) << set.error().message();
      EXPECT_EQ(ContentServerBase(), "http://previous.test") << "a rejected address changes nothing";
    }
  }
}

TEST_F(ContentServerSetting, EnvironmentAppliesUnlessAlreadySet) {
  ::setenv(kContentServerEnv, "http://from-env.test/", 1);
  // Applied because nothing is set yet; the trailing slash is stripped as with the setter.
  ASSERT_TRUE(LoadContentServerFromEnvironment());
  EXPECT_EQ(ContentServerBase(), "http://from-env.test");

  // The command-line option is applied first and wins.
  ClearContentServerBase();
  ASSERT_TRUE(SetContentServerBase("http://from-option.test"));
  // Succeeds but leaves an existing setting alone, which is how the option set first takes
  // precedence.
  ASSERT_TRUE(LoadContentServerFromEnvironment());
  EXPECT_EQ(ContentServerBase(), "http://from-option.test");

  ClearContentServerBase();
  ::setenv(kContentServerEnv, "not an address", 1);
  Status bad = LoadContentServerFromEnvironment();
  ASSERT_FALSE(bad);
  // An environment error carries the variable's name before the same invalid-address prefix the
  // setter uses.
  EXPECT_TRUE(bad.error().message().starts_with("VELTO_SLICE_CONTENT_SERVER: 内容服务地址无效: "))
      << bad.error().message();

  ::setenv(kContentServerEnv, "", 1);
  EXPECT_TRUE(LoadContentServerFromEnvironment()) << "an empty variable counts as unset";
}

struct ProgramRun {
  int exitCode = -1;
  // Stays -1 when `popen` fails or the program did not exit normally.
  std::string output;  // standard output and standard error together
};

ProgramRun RunProgram(const std::string& home, const std::string& env, const std::string& args) {
  // The home path and binary path are single-quoted, while `env` and `args` go to the shell
  // unquoted and are split there. `2>&1` merges standard error into the captured output.
  std::string cmd = "VELTO_SLICE_HOME='" + home + "' " + env + " '" VELTO_SLICE_BINARY "' " + args +
                    " 2>&1";
  ProgramRun run;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) run.output.append(buf.data(), n);
  int status = ::pclose(pipe);
  // Only a normal exit yields a status. A killed program leaves -1, which no test expects.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ContentServerCommandLineTest, OptionAndEnvironmentAreCheckedAtStart) {
  testutil::ScratchDir home;
  // An empty assignment counts as unset, which shields the runs from a value in the caller's
  // environment.
  const std::string unsetEnv = "VELTO_SLICE_CONTENT_SERVER=";

  // Both forms of the option are accepted: the value as the next argument and the value after "=".
  ProgramRun ok = RunProgram(home.path(), unsetEnv, "--content-server http://content.test:8080/ call GetTaskList");
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  ProgramRun okEquals = RunProgram(home.path(), unsetEnv, "--content-server=http://content.test call GetTaskList");
  EXPECT_EQ(okEquals.exitCode, 0) << okEquals.output;

  ProgramRun badOption = RunProgram(home.path(), unsetEnv, "--content-server ftp://content.test call GetTaskList");
  // A bad or missing option value exits with 2, while a bad environment value exits with 1, so the
  // two failures can be told apart.
  EXPECT_EQ(badOption.exitCode, 2);
  EXPECT_NE(badOption.output.find("内容服务地址无效: \"ftp://content.test\""), std::string::npos)
      << badOption.output;
  ProgramRun missing = RunProgram(home.path(), unsetEnv, "--content-server");
  EXPECT_EQ(missing.exitCode, 2) << missing.output;

  ProgramRun badEnv = RunProgram(home.path(), "VELTO_SLICE_CONTENT_SERVER=nowhere", "call GetTaskList");
  EXPECT_EQ(badEnv.exitCode, 1);
  EXPECT_NE(badEnv.output.find("VELTO_SLICE_CONTENT_SERVER: 内容服务地址无效"), std::string::npos)
      << badEnv.output;
  // The option wins over a broken environment value.
  ProgramRun optionWins = RunProgram(home.path(), "VELTO_SLICE_CONTENT_SERVER=nowhere",
                              "--content-server http://content.test call GetTaskList");
  // The valid option is applied before the environment is read, so the broken variable is never
  // reported.
  EXPECT_EQ(optionWins.exitCode, 0) << optionWins.output;
}

}  // namespace
}  // namespace velto::net
