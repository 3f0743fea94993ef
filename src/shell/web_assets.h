// The front end's built files (index.html and assets/...), compiled into the
// executable, with the MIME type each is served with. Read-only: safe from
// any thread.
#pragma once

#include <optional>
#include <string_view>

namespace velto::shell {

struct WebAsset {
  std::string_view Data;
  std::string_view Mime;  // e.g. "text/html; charset=utf-8"
};

// The file at `path` ("assets/index.js"; a leading '/' is ignored; "" and
// "/" mean "index.html"), or nullopt when there is none.
std::optional<WebAsset> FindWebAsset(std::string_view path);

}  // namespace velto::shell
