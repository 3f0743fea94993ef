// The INI text form of config.ini and of the working root's settings.ini.
//
// Writing: sections in order, key names padded to the longest key of their
// section, " = ", the value, CRLF line ends, one empty line between sections,
// no trailing empty line. Texts are quoted only when they would not read back.
//
// Reading is lenient and accepts the common hand-edited forms: BOM, LF or
// CRLF, comments, ":" separators, repeated sections and keys, multi-line
// quoted values. A line that is neither a header nor a key line fails, the
// error naming `source` (the file's name or path) and the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velto::task::ini {

struct Section {
  std::string Name;  // empty for the default section
  std::vector<std::pair<std::string, std::string>> Keys;  // in first-seen order

  // Value of `key`, or nullptr.
  const std::string* Find(std::string_view key) const;
};

struct Document {
  std::vector<Section> Sections;  // the default section first

  const Section* Find(std::string_view name) const;
};

// Renders sections with their values already in text form.
std::string Render(const Document& doc);

// The written form of a text value: unchanged, or wrapped in """, ` or ".
std::string QuoteValue(const std::string& value);

Result<Document> Parse(std::string_view text, std::string_view source = "config.ini");

// Value conversions of the reader. nullopt: not a value of that type.
std::optional<int64_t> ParseInt(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);

}  // namespace velto::task::ini
