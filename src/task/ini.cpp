/*
 * Reads and writes the INI text held in Document and Section. Parse splits the text into physical
 * lines, noting which ended in CRLF, then walks them once, with DocumentIndex merging repeated
 * sections and keys into their first position. Render writes a Document back and expects values
 * already passed through QuoteValue, which picks a quoting form that Parse strips again. ParseInt,
 * ParseDouble and ParseBool convert one value text.
 */
#include "task/ini.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace velto::task::ini {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// Requires exactly two quote characters, one at each end: 'a' 'b' holds four, so it is kept whole
// with its quotes.
bool HasSurroundingQuote(std::string_view s, char q) {
  return s.size() >= 2 && s.front() == q && s.back() == q &&
         std::count(s.begin(), s.end(), q) == 2;
}

// Where each section, and each key of each section, sits in the document
// being read, so that a repeated name is found without a scan: reading
// stays linear in the number of lines. The names are views into the text
// being read, which outlives the index.
class DocumentIndex {
 public:
  // Starts the document with its default section.
  explicit DocumentIndex(Document& doc) : doc_(doc) {
    doc_.Sections.push_back(Section{});
    // The default section sits at position 0 under the empty name, so a [] header, whose trimmed
    // name is empty, continues it rather than adding a section.
    sections_.emplace(std::string_view(), 0);
    keys_.emplace_back();
  }

  // The position of the section of that name, added at the end if new.
  size_t SectionNamed(std::string_view name) {
    // The position is stored only for a new name; for a repeat, emplace keeps the first one.
    auto [it, added] = sections_.emplace(name, doc_.Sections.size());
    if (added) {
      doc_.Sections.push_back(Section{std::string(name), {}});
      keys_.emplace_back();
    }
    return it->second;
  }

  // The key keeps its first position; the last value wins.
  void SetKey(size_t section, std::string_view key, std::string value) {
    auto& keys = doc_.Sections[section].Keys;
    auto [it, added] = keys_[section].emplace(key, keys.size());
    if (added) {
      keys.emplace_back(std::string(key), std::move(value));
    } else {
      keys[it->second].second = std::move(value);
    }
  }

 private:
  Document& doc_;
  std::unordered_map<std::string_view, size_t> sections_;
  // One key map per section, at the same position as in doc_.Sections; the constructor and
  // SectionNamed grow both together.
  std::vector<std::unordered_map<std::string_view, size_t>> keys_;
};

std::string LineError(std::string_view source, size_t lineNo, std::string_view what,
                      std::string_view line) {
  return std::string(source) + " line " + std::to_string(lineNo) + ": " + std::string(what) + ": " +
         std::string(line);
}

}  // namespace

// Returns the first match; Parse merges repeated keys, so a parsed section holds each key once.
const std::string* Section::Find(std::string_view key) const {
  for (const auto& [k, v] : Keys)
    if (k == key) return &v;
  return nullptr;
}

const Section* Document::Find(std::string_view name) const {
  for (const auto& s : Sections)
    if (s.Name == name) return &s;
  return nullptr;
}

std::string QuoteValue(const std::string& value) {
  // The checks run in this order. A newline or backtick takes the triple-quote form, a # or ;
  // would otherwise start a comment, and outer white space would be trimmed by the reader. For
  // example, a;b is written as `a;b`.
  if (value.find_first_of("\n`") != std::string::npos) return "\"\"\"" + value + "\"\"\"";
  if (value.find_first_of("#;") != std::string::npos) return "`" + value + "`";
  if (!value.empty() && (IsSpace(value.front()) || IsSpace(value.back())))
    return "\"" + value + "\"";
  return value;
}

std::string Render(const Document& doc) {
  std::string out;
  bool first = true;
  for (const auto& section : doc.Sections) {
    // An empty default section writes nothing, so the text starts at the first header.
    if (section.Name.empty() && section.Keys.empty()) continue;
    if (!first) out += "\r\n";
    first = false;
    if (!section.Name.empty()) out += "[" + section.Name + "]\r\n";
    size_t width = 0;
    // Names are padded to the longest in their section: with keys a and BasemapUrl the width is
    // 10, so a is followed by 9 spaces and then " = ".
    for (const auto& [k, v] : section.Keys) width = std::max(width, k.size());
    for (const auto& [k, v] : section.Keys) {
      out += k;
      out.append(width - k.size(), ' ');
      out += " = ";
      out += v;
      out += "\r\n";
    }
  }
  return out;
}

Result<Document> Parse(std::string_view text, std::string_view source) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  // Physical lines without their endings. A multi-line value keeps the
  // endings it spans, so the carriage returns are remembered.
  std::vector<std::string_view> lines;
  std::vector<bool> crlf;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a CR before a newline is recorded; a lone final CR is dropped either way. Text ending
    // in a newline stops the loop with no empty last line.
    bool cr = nl != std::string_view::npos && line.ends_with('\r');
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    crlf.push_back(cr);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }

  Document doc;
  DocumentIndex index(doc);
  size_t current = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = TrimLeft(lines[i]);
    // Only whole lines are comments here; inside a value, # and ; are handled further down.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[') {
      // The last ] closes the header, so [a]b] names the section a]b.
      size_t close = line.rfind(']');
      if (close == std::string_view::npos)
        return Fail(LineError(source, i + 1, "unclosed section", line));
      std::string_view name = Trim(line.substr(1, close - 1));
      current = index.SectionNamed(name);
      continue;
    }

    // Whichever of = and : comes first splits the line, so a key cannot hold either: a:b = c gives
    // key a and value b = c.
    size_t delim = line.find_first_of("=:");
    if (delim == std::string_view::npos)
      return Fail(LineError(source, i + 1, "key-value delimiter not found", line));
    std::string_view key = Trim(line.substr(0, delim));
    if (key.empty()) return Fail(LineError(source, i + 1, "empty key name", line));
    std::string_view rest = TrimLeft(line.substr(delim + 1));

    std::string value;
    std::string_view quote;
    // Triple quotes are tested before the backtick. The closing mark is the last one on its line,
    // and any text after it is dropped.
    if (rest.starts_with("\"\"\"")) {
      quote = "\"\"\"";
    } else if (!rest.empty() && rest.front() == '`') {
      quote = "`";
    }
    if (!quote.empty()) {
      std::string_view body = rest.substr(quote.size());
      size_t end = body.rfind(quote);
      if (end != std::string_view::npos) {
        value = std::string(body.substr(0, end));
      } else {
        // The value goes on up to the first line holding the closing mark.
        value = std::string(body);
        size_t startLine = i + 1;
        bool closed = false;
        while (++i < lines.size()) {
          // Each joined line brings back the ending of the line before it, CRLF or LF as the file
          // had it.
          value += crlf[i - 1] ? "\r\n" : "\n";
          std::string_view next = lines[i];
          size_t pos = next.rfind(quote);
          if (pos != std::string_view::npos) {
            value += std::string(next.substr(0, pos));
            closed = true;
            break;
          }
          value += std::string(next);
        }
        // The error names the line that opened the value.
        if (!closed) return Fail(LineError(source, startLine, "missing closing quote", line));
      }
    } else {
      // The comment goes first, then the white space before it, and only
      // then a pair of surrounding quotes: "a b" ; note reads as a b.
      std::string_view v = rest;
      // Any # or ; ends an unquoted value, which is why QuoteValue wraps such values in backticks.
      if (size_t c = v.find_first_of("#;"); c != std::string_view::npos) v = v.substr(0, c);
      v = TrimRight(v);
      if (HasSurroundingQuote(v, '\'') || HasSurroundingQuote(v, '"')) {
        v = v.substr(1, v.size() - 2);
      }
      value = std::string(v);
    }
    index.SetKey(current, key, std::move(value));
  }
  return doc;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign comes off first, so the digits parse as an unsigned magnitude in the chosen base.
  // 0x10 is 16, 0o10 and 010 are 8, and 0b10 is 2. 09 fails as octal, and a prefix with no digits,
  // such as 0x, gives nullopt.
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // A second sign fails here, because from_chars reads no sign for an unsigned type.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // -9223372036854775808 has a magnitude one above the int64 maximum, so it returns the minimum
    // directly; negating the magnitude would overflow.
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<double> ParseDouble(std::string_view text) {
  std::string_view s = text;
  // from_chars reads a leading minus but not a plus, so one plus is stripped by hand, and +-1 or
  // ++1 is rejected.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  // The general format takes both fixed and exponent forms, and from_chars also reads inf and nan.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  // Only these exact spellings match: tRUE or yES give nullopt.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True", "y",
                                               "yes", "YES", "Yes", "on", "ON", "On"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False", "n",
                                                "no", "NO", "No", "off", "OFF", "Off"};
  for (auto t : kTrue)
    if (text == t) return true;
  for (auto f : kFalse)
    if (text == f) return false;
  return std::nullopt;
}

}  // namespace velto::task::ini
