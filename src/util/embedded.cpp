#include "util/embedded.h"

namespace velto::util {

std::optional<std::string_view> FindEmbedded(EmbeddedBundle bundle, std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  // Bundles hold a handful of files: a linear scan is all it takes.
  for (const EmbeddedFile& file : bundle) {
    if (file.Path == path) return file.Data;
  }
  return std::nullopt;
}

}  // namespace velto::util
