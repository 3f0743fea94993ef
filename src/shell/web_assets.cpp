/*
 * Looks up front-end files embedded in the executable by path and pairs each with a MIME type
 * chosen from a fixed extension table.
 */
#include "shell/web_assets.h"

#include <string>

#include "util/embedded.h"

VELTO_EMBEDDED_BUNDLE(frontend)

namespace velto::shell {
namespace {

struct MimeType {
  std::string_view extension;
  std::string_view mime;
};

constexpr MimeType kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
};

// By the file name's last extension, compared without regard to case.
std::string_view MimeFor(std::string_view path) {
  // Only the last path segment counts, so a dot in a directory name, as in "assets.v2/app", gives
  // no extension and octet-stream.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Lower-cased for ASCII letters only, so "LOGO.PNG" maps like "logo.png"; an unknown or empty
  // extension, as in "file.", falls to octet-stream.
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const MimeType& m : kMimeTypes)
    if (m.extension == ext) return m.mime;
  return "application/octet-stream";
}

}  // namespace

std::optional<WebAsset> FindWebAsset(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  // After one '/' is removed, "//x" still starts with '/' and is refused rather than looked up as
  // "/x".
  if (path.starts_with('/')) return std::nullopt;  // one leading '/' only
  auto data = util::FindEmbedded(embedded::frontend(), path);
  if (!data) return std::nullopt;
  // The MIME view refers to the static table, so it outlives the call.
  return WebAsset{*data, MimeFor(path)};
}

}  // namespace velto::shell
