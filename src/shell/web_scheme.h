// The URI scheme that serves the front end compiled into the executable to
// the web view: velto://app/<path> answers with the file FindWebAsset finds
// for <path> ("velto://app/" is index.html), anything else fails as not
// found. The scheme is registered secure and CORS-enabled, so that the
// page's module scripts, style sheets and fonts load like those of an https
// origin. Window thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace velto::shell {

inline constexpr const char* kWebScheme = "velto";
// The page the window opens.
inline constexpr const char* kStartPage = "velto://app/index.html";

// Registers the scheme on `context`; call before any view of it loads.
void RegisterWebScheme(WebKitWebContext* context);

}  // namespace velto::shell
