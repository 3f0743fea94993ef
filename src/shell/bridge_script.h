// The page's side of the desktop bridge and its wire format, free of any
// toolkit so that it can be tested alone.
//
// A script injected at document start into the top frame defines
// window.veltoBridge: call(op, args) posts {key, kind:"call", id, op, args}
// as JSON text to the message channel "velto" and returns a promise that
// the window settles later by evaluating SettleScript(). A left-button press
// inside [data-velto-drag] (not on a button, link or form field) posts
// {key, kind:"drag"}. The key is a secret of the run, kept in the script's
// closure, so that messages posted by other frames (the preview page) are
// ignored. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace velto::shell {

// Name of the script message channel.
inline constexpr const char* kBridgeChannel = "velto";

// The injected script, with `key` built in.
std::string BridgeScript(const std::string& key);

// A fresh random key (32 hex digits).
std::string NewBridgeKey();

struct BridgeMessage {
  enum class MessageKind { kCall, kDrag };
  MessageKind Kind = MessageKind::kCall;
  int64_t Id = 0;  // kCall
  std::string Op;  // kCall
  app::Json Args;  // kCall: as posted (an absent one is an empty array)
};

// The message posted by the page, or nullopt for anything that is not a
// well-formed message carrying `key`.
std::optional<BridgeMessage> ParseBridgeMessage(std::string_view text, const std::string& key);

// JavaScript that settles call `id` in the page: resolves with the result's
// JSON or rejects with the error text as a string.
std::string SettleScript(int64_t id, const app::CallOutcome& outcome);

}  // namespace velto::shell
