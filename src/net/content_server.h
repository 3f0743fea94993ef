// The content server: where the welcome page ("/slice/welcome_v1.0.html")
// and the preview template ("/slice/demo/demo.tpl") are fetched from. Its
// base address (scheme://host[:port], no trailing slash) is the program's
// one setting. It comes from the command-line option --content-server or
// the environment variable VELTO_SLICE_CONTENT_SERVER; when neither is
// given, the program serves both documents itself, compiled into the
// executable, from a small built-in server on 127.0.0.1.
//
// The built-in server starts lazily, on the first ContentServerBase() call
// that finds no setting, so commands that never need a document never open
// a port. It runs one listening thread (plus its connection workers) until
// the process exits, when a static owner stops and joins it.
// All functions are safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velto::net {

// Environment variable that sets the base address.
inline constexpr const char* kContentServerEnv = "VELTO_SLICE_CONTENT_SERVER";

// The base address: the setting when one was made, otherwise the built-in
// server's ("http://127.0.0.1:<port>"), starting it on first use. Empty
// only when there is no setting and the built-in server cannot start (a
// console line says why); requests made from it then fail as no answer.
std::string ContentServerBase();

// Makes `url` the base address. It must be an absolute http or https
// address with a host and no query or fragment; trailing slashes are
// dropped. A path prefix is kept ("http://host/cdn" serves
// "http://host/cdn/slice/..."). An invalid address changes nothing.
Status SetContentServerBase(std::string_view url);

// Forgets the setting: the built-in server's address is used again.
void ClearContentServerBase();

// Applies VELTO_SLICE_CONTENT_SERVER when it is set, not empty and no base
// address has been set yet (the command-line option wins).
Status LoadContentServerFromEnvironment();

// Starts the built-in server if it is not running and returns its base
// address. The server answers GET of "/slice/welcome_v1.0.html" and
// "/slice/demo/demo.tpl" (any query) with 200 and the document, anything
// else with 404. It listens on 127.0.0.1 only, on a free port.
Result<std::string> StartBuiltInContentServer();

// The preview template's path under the base address.
inline constexpr std::string_view kPreviewTemplatePath = "/slice/demo/demo.tpl";

// When no base address is set (the built-in server is the one in use), the
// document the built-in server answers for `urlPath`, read straight from
// the executable: no server is started and no request made. nullopt when a
// setting points elsewhere or `urlPath` is not a built-in document.
std::optional<std::string_view> BuiltInDocumentInUse(std::string_view urlPath);

}  // namespace velto::net
