// The desktop bridge's wire format: which page messages are taken, and the
// scripts that settle a call, which must stay valid JavaScript for any text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge_script.h"

namespace velto::shell {
namespace {

using app::CallOutcome;
using app::Json;

// A new key is 32 characters long and differs from call to call, and BridgeScript embeds it as a
// single-quoted literal. The refused messages are empty or non-JSON text, an array instead of an
// object, a missing or wrong key, a string or fractional id, a call without op, and an unknown
// kind.
TEST(BridgeScriptTest, MessagesWithoutTheRunsKeyAreIgnored) {
  const std::string key = NewBridgeKey();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, NewBridgeKey());
  EXPECT_NE(BridgeScript(key).find("'" + key + "'"), std::string::npos);

  const std::vector<std::string> refused = {
      "",
      "not json",
      "[1,2]",
      R"({"kind":"call","id":1,"op":"GetTaskList","args":[]})",
      R"({"key":"wrong","kind":"call","id":1,"op":"GetTaskList","args":[]})",
      R"({"key":")" + key + R"(","kind":"call","id":"1","op":"GetTaskList"})",
      R"({"key":")" + key + R"(","kind":"call","id":1.5,"op":"GetTaskList"})",
      R"({"key":")" + key + R"(","kind":"call","id":1})",
      R"({"key":")" + key + R"(","kind":"resize"})",
  };
  for (const auto& text : refused)
    EXPECT_FALSE(ParseBridgeMessage(text, key).has_value()) << text;
}

// Call messages give id, op and arguments; drag messages give only the kind.
TEST(BridgeScriptTest, CallsAndDragsAreRead) {
  const std::string key = "k";
  auto call = ParseBridgeMessage(
      R"({"key":"k","kind":"call","id":42,"op":"GetTaskInfo","args":[7,"x"]})", key);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->Kind, BridgeMessage::MessageKind::kCall);
  EXPECT_EQ(call->Id, 42);
  EXPECT_EQ(call->Op, "GetTaskInfo");
  // The argument list is kept as parsed JSON, mixed types and all, for the dispatcher to
  // interpret.
  EXPECT_EQ(call->Args, Json::parse(R"([7,"x"])"));

  // JSON.stringify drops an undefined argument list: no arguments.
  auto bare = ParseBridgeMessage(R"({"key":"k","kind":"call","id":1,"op":"Quit"})", key);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Args, Json::array());

  // A drag message is accepted with just the key and the kind; it needs no id.
  auto drag = ParseBridgeMessage(R"({"key":"k","kind":"drag"})", key);
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(drag->Kind, BridgeMessage::MessageKind::kDrag);
}

// Each script passes the id, the ok flag and either the result or the error text as JSON literals.
// The leading window.veltoBridge&& check makes the script do nothing if the page has no bridge
// object.
TEST(BridgeScriptTest, SettleScriptsCarryResultsAndErrorTexts) {
  struct Case {
    CallOutcome outcome;
    std::string script;
  };
  const std::vector<Case> cases = {
      {{true, nullptr, ""}, "window.veltoBridge&&window.veltoBridge._settle(3,true,null);"},
      {{true, Json::parse(R"([{"Id":1,"Name":"西湖"}])"), ""},
       R"(window.veltoBridge&&window.veltoBridge._settle(3,true,[{"Id":1,"Name":"西湖"}]);)"},
      // Quotes, backslashes, line breaks and script-closing text stay inside
      // the string; U+2028/U+2029 travel escaped.
      {{false, nullptr, "路径 \"C:\\a\"\n</script>\xE2\x80\xA8\xE2\x80\xA9"},
       R"(window.veltoBridge&&window.veltoBridge._settle(3,false,"路径 \"C:\\a\"\n</script>\u2028\u2029");)"},
      {{true, Json("a\xE2\x80\xA8" "b"), ""},
       R"(window.veltoBridge&&window.veltoBridge._settle(3,true,"a\u2028b");)"},
  };
  // All cases use id 3, so the expected scripts differ only in the flag and the payload.
  for (const auto& c : cases) EXPECT_EQ(SettleScript(3, c.outcome), c.script);
}

}  // namespace
}  // namespace velto::shell
