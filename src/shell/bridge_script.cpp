/*
 * Builds the page-side bridge script with the run's key spliced in, makes fresh keys, parses what
 * the page posts and writes the JavaScript that settles a pending call. A posted message must
 * parse as a JSON object carrying the exact key before its kind is read. Settling calls
 * window.veltoBridge._settle with the id, a success flag and escaped JSON.
 */
#include "shell/bridge_script.h"

#include <random>

namespace velto::shell {
namespace {

// The body of the injected script; @KEY@ is replaced by the run's key (hex
// digits only, so it needs no escaping).
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velto;
  if (!channel || window.veltoBridge) return;
  const post = channel.postMessage.bind(channel);
  const key = '@KEY@';
  const pending = new Map();
  let nextId = 1;

  const bridge = {
    mode: 'desktop',
    call(op, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let text;
        try {
          text = JSON.stringify({ key, kind: 'call', id, op: String(op), args });
        } catch (e) {
          reject('error parsing arguments: ' + ((e && e.message) || String(e)));
          return;
        }
        pending.set(id, { resolve, reject });
        post(text);
      });
    },
    _settle(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
  };
  Object.defineProperty(window, 'veltoBridge', { value: Object.freeze(bridge), enumerable: true });

  // The title bar moves the window: a left press inside the drag region,
  // unless it lands on a control.
  const controls = 'button, a, input, textarea, select, [role="button"]';
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-velto-drag]') || e.target.closest(controls)) return;
    e.preventDefault();
    post(JSON.stringify({ key, kind: 'drag' }));
  }, true);
})();
)JS";

// JSON text safe to place in a script: U+2028 and U+2029 are valid inside
// JSON strings but line terminators to older JavaScript parsers, so they
// travel escaped.
std::string ScriptJson(const app::Json& value) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
  // Non-ASCII text stays raw because ensure_ascii is false, which is why the scan below is needed.
  std::string text = value.dump(-1, ' ', false, app::Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A match appends the six-character escape and advances i by two, and the loop's increment
    // skips the sequence's last byte. Near the end of the text, compare clips to the remaining
    // length and fails.
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string BridgeScript(const std::string& key) {
  std::string script(kScript);
  const std::string marker = "@KEY@";
  // kScript holds exactly one marker, and the key is inserted verbatim.
  script.replace(script.find(marker), marker.size(), key);
  return script;
}

std::string NewBridgeKey() {
  std::random_device device;
  std::string key;
  const char* digits = "0123456789abcdef";
  // Four 32-bit draws of eight hex digits each give 32 digits, low nibble first. For example, the
  // word 0x1234ABCD yields "dcba4321".
  for (int i = 0; i < 4; ++i) {
    uint32_t word = device();
    for (int j = 0; j < 8; ++j, word >>= 4) key += digits[word & 0xF];
  }
  return key;
}

std::optional<BridgeMessage> ParseBridgeMessage(std::string_view text, const std::string& key) {
  // Parsing without exceptions: malformed text becomes a discarded value, which fails is_object.
  app::Json j = app::Json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto field = j.find("key");
  // A message without the run's exact key is dropped before its kind is examined.
  if (field == j.end() || !field->is_string() || field->get<std::string>() != key)
    return std::nullopt;
  auto kind = j.find("kind");
  if (kind == j.end() || !kind->is_string()) return std::nullopt;
  BridgeMessage m;
  // A drag needs no other field; Id, Op and Args keep their defaults.
  if (*kind == "drag") {
    m.Kind = BridgeMessage::MessageKind::kDrag;
    return m;
  }
  if (*kind != "call") return std::nullopt;
  auto id = j.find("id");
  auto op = j.find("op");
  // A fractional or string id is refused.
  if (id == j.end() || !id->is_number_integer() || op == j.end() || !op->is_string())
    return std::nullopt;
  m.Id = id->get<int64_t>();
  m.Op = op->get<std::string>();
  auto args = j.find("args");
  // Args is taken as posted, of any JSON type; only an absent field becomes an empty array.
  m.Args = args == j.end() ? app::Json::array() : std::move(*args);
  return m;
}

std::string SettleScript(int64_t id, const app::CallOutcome& outcome) {
  // A failure's text is wrapped as a JSON string, so the promise rejects with a string. For
  // example, id 7 with error "x" gives
  // window.veltoBridge&&window.veltoBridge._settle(7,false,"x");
  const app::Json& value = outcome.Ok ? outcome.Result : app::Json(outcome.Error);
  return "window.veltoBridge&&window.veltoBridge._settle(" + std::to_string(id) +
         (outcome.Ok ? ",true," : ",false,") + ScriptJson(value) + ");";
}

}  // namespace velto::shell
