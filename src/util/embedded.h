// Files compiled into the executable (cmake/Embed.cmake). A bundle is a
// table of {path, bytes} that the build generates; its bytes live in the
// executable's read-only data for the whole run, so the views handed out
// here never dangle. Every byte range is followed by a NUL that the size
// does not count. Read-only after start-up: safe from any thread.
//
// Using a bundle named `content`:
//
//   VELTO_EMBEDDED_BUNDLE(content)   // at global namespace scope
//   ...
//   auto page = velto::util::FindEmbedded(velto::embedded::content(),
//                                         "slice/welcome_v1.0.html");
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velto::util {

struct EmbeddedFile {
  std::string_view Path;  // relative to the bundle's base folder, '/'-separated
  std::string_view Data;  // the file's bytes
};

// All files of one bundle, in the order the build listed them.
using EmbeddedBundle = std::span<const EmbeddedFile>;

// The bytes of the file at `path` ("a/b.html"; one leading '/' is ignored),
// or nullopt when the bundle has no such file. Paths match byte for byte.
std::optional<std::string_view> FindEmbedded(EmbeddedBundle bundle, std::string_view path);

}  // namespace velto::util

// Declares the accessor of a bundle that the build generates; a bundle that
// is not built into the program is a link error, never a silent miss.
#define VELTO_EMBEDDED_BUNDLE(name) \
  namespace velto::embedded {       \
  ::velto::util::EmbeddedBundle name(); \
  }
