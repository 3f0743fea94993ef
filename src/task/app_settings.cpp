#include "task/app_settings.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "task/ini.h"
#include "util/fs.h"
#include "util/paths.h"

namespace velto::task {
namespace {

constexpr std::string_view kSection = "user";
constexpr std::string_view kBasemapKey = "BasemapUrl";

// Keeps two saves of this process from reading the same file and each
// writing back only its own change.
std::mutex g_saveMu;

// The file's document; an empty one when there is no file.
Result<ini::Document> ReadDocument(const std::string& path) {
  if (!util::PathExists(path)) return ini::Document{};
  auto text = util::ReadRegularFile(path, kMaxSettingsFileBytes);
  if (!text) return Fail(text.error());
  return ini::Parse(*text, path);
}

// The next code point of UTF-8 `text` from `pos` (advanced past it), or
// nullopt for a byte sequence that is no well-formed UTF-8.
std::optional<char32_t> NextCodePoint(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

// Control characters and every kind of space, the invisible ones a paste
// brings along (no-break, ideographic, byte-order mark) included: none has a
// place in an address, and a hidden one makes every tile request fail.
bool IsSpaceOrControl(char32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;
  if (cp >= 0x2000 && cp <= 0x200B) return true;
  switch (cp) {
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return false;
  }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<AppSettings> LoadAppSettings() {
  auto doc = ReadDocument(util::paths::SettingsPath());
  if (!doc) return FailWrap("读取设置文件失败: ", doc.error());
  AppSettings settings;
  if (const ini::Section* user = doc->Find(kSection))
    if (const std::string* url = user->Find(kBasemapKey)) settings.BasemapUrl = *url;
  return settings;
}

Status CheckBasemapUrl(std::string_view url) {
  if (url.empty()) return Ok();
  std::string_view rest;
  if (StartsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return Fail(kBadBasemapUrl);
  }
  if (rest.empty() || rest.front() == '/') return Fail(kBadBasemapUrl);  // no host
  for (std::string_view part : {"{z}", "{x}", "{y}"})
    if (url.find(part) == std::string_view::npos) return Fail(kBadBasemapUrl);
  for (size_t pos = 0; pos < url.size();) {
    auto cp = NextCodePoint(url, pos);
    if (!cp || IsSpaceOrControl(*cp)) return Fail(kBadBasemapUrl);
  }
  return Ok();
}

Status SaveBasemapUrl(const std::string& url) {
  if (auto checked = CheckBasemapUrl(url); !checked) return checked;
  const std::string path = util::paths::SettingsPath();
  std::lock_guard lock(g_saveMu);
  auto doc = ReadDocument(path);
  if (!doc) return FailWrap("读取设置文件失败: ", doc.error());

  // The reader hands values back without their quotes; each is written in
  // the form that reads back to it.
  for (auto& section : doc->Sections)
    for (auto& [key, value] : section.Keys) value = ini::QuoteValue(value);

  ini::Section* user = nullptr;
  for (auto& section : doc->Sections)
    if (section.Name == kSection) user = &section;
  if (!user) user = &doc->Sections.emplace_back(ini::Section{std::string(kSection), {}});
  bool stored = false;
  for (auto& [key, value] : user->Keys) {
    if (key == kBasemapKey) {
      value = ini::QuoteValue(url);  // a "#" or ";" would start a comment
      stored = true;
    }
  }
  if (!stored) user->Keys.emplace_back(std::string(kBasemapKey), ini::QuoteValue(url));

  if (auto written = util::WriteFileAtomic(path, ini::Render(*doc)); !written)
    return FailWrap("保存设置文件失败: ", written.error());
  return Ok();
}

void RemoveStaleSettingsTemps() { (void)util::RemoveStaleAtomicTemps(util::paths::SettingsPath()); }

}  // namespace velto::task
