// Paths as this program's strings hold them: UTF-8 everywhere. A
// std::filesystem::path made from a plain std::string takes the bytes in
// the system's narrow encoding, which on Windows is the ANSI code page, not
// UTF-8; these two conversions are the only way between the two forms.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velto::util {

// A path from UTF-8 text.
inline std::filesystem::path Utf8Path(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// A path's UTF-8 text.
inline std::string PathUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace velto::util
