/*
 * Writes a TaskProgress as the exact text of progress.json and reads that text back without ever
 * failing. QuoteJsonString escapes every string, using DecodeRune to pass valid UTF-8 through and
 * replace each invalid byte. JsonNumber gives Percent's text, and EncodeSummary puts the summary
 * on one line. Decoding parses without exceptions and matches keys through KeyIs. It collects the
 * step's label and code during the loop and picks the step only after it, so key order does not
 * matter for them.
 */
#include "logic/progress_codec.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "models/json_codec.h"
#include "util/time_format.h"

namespace velto::logic {
namespace {

using models::Json;
using models::TaskProgress;

// Decodes one UTF-8 sequence at s[i]. Returns the code point and its length,
// or length 1 with `ok` false for a byte that does not start a valid
// sequence (overlong forms, surrogates and values past U+10FFFF included).
struct Rune {
  // When ok is false, cp is 0xFFFD and len is 1.
  uint32_t cp;
  size_t len;
  bool ok;
};

Rune DecodeRune(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  // ASCII is one byte and always valid.
  if (b0 < 0x80) return {b0, 1, true};
  size_t len;
  uint32_t cp, min;
  // The lead byte sets the length and payload bits; min is the smallest code point that needs this
  // length. For example, C0 80 decodes to 0, below 0x80, so it is rejected as overlong.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  // A sequence cut off by the end of the text counts as one bad byte.
  if (i + len > s.size()) return {0xFFFD, 1, false};
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    // Every following byte must have the form 10xxxxxx; its low six bits are appended.
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // ED A0 80 builds 0xD << 12 | 0x20 << 6 = 0xD800, a surrogate, so it is rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
  return {cp, len, true};
}

// The shortest text of a float64 as a JSON number: plain from 1e-6 up to
// below 1e21, exponent form otherwise with a one-digit exponent kept short
// (1e-7, not 1e-07).
Result<std::string> JsonNumber(double v) {
  if (std::isnan(v)) return Fail("json: unsupported value: NaN");
  if (std::isinf(v)) return Fail(std::string("json: unsupported value: ") + (v > 0 ? "+Inf" : "-Inf"));
  const double mag = std::fabs(v);
  // Zero is never put in exponent form, so it prints as 0.
  const bool exponent = mag != 0 && (mag < 1e-6 || mag >= 1e21);
  char buf[64];
  // With no precision given, to_chars emits the shortest digits that read back to the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (exponent) {
    size_t n = out.size();
    // 1e-7 comes out as "1e-07". With n = 5, positions 1 to 3 hold 'e', '-', '0', so the '0' is
    // erased, giving "1e-7". 1e+21 has no leading zero and is left as is.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
  }
  return out;
}

bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = name[i];
    // Only ASCII letters fold, so "TaskID" matches "taskId", but non-ASCII bytes must match
    // exactly.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Reads a time member. False when decoding must stop.
bool DecodeTime(const Json& value, models::ProgressTime& out) {
  // A null time leaves the field as it was and lets decoding go on; a non-string or unreadable
  // time stops it.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  auto t = util::ParseRFC3339(value.get_ref<const std::string&>());
  if (!t) return false;
  out = *t;
  return true;
}

}  // namespace

std::string QuoteJsonString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (!r.ok) {
      out += "\\ufffd";
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  out += '"';
  return out;
}

// The summary on one line, keys in field order; null when there is none.
std::string EncodeSummary(const std::optional<models::CutSummary>& summary) {
  // Emits JSON null when there is no summary.
  if (!summary) return "null";
  std::string out = "{\"outputPath\": " + QuoteJsonString(summary->OutputPath) +
                    ", \"tiles\": " + std::to_string(summary->Tiles) +
                    ", \"bytes\": " + std::to_string(summary->Bytes) +
                    ", \"elapsedMs\": " + std::to_string(summary->ElapsedMs) + ", \"levels\": [";
  for (size_t i = 0; i < summary->Levels.size(); ++i) {
    const auto& l = summary->Levels[i];
    out += (i ? ", " : "") + std::string("{\"level\": ") + std::to_string(l.Level) +
           ", \"tiles\": " + std::to_string(l.Tiles) + ", \"bytes\": " + std::to_string(l.Bytes) +
           "}";
  }
  out += "]";
  // The archive keys are written only when Archive is non-empty.
  if (!summary->Archive.empty()) {
    out += ", \"archive\": " + QuoteJsonString(summary->Archive) +
           ", \"archiveBytes\": " + std::to_string(summary->ArchiveBytes);
  }
  return out + "}";
}

Result<std::string> EncodeProgressFile(const TaskProgress& p) {
  // Encoded first, so a NaN or infinite Percent fails before any text is built.
  auto percent = JsonNumber(p.Percent);
  if (!percent) return Fail(percent.error());
  std::string logs = "null";
  // Each log line goes on its own line, indented four spaces, with the closing bracket at two.
  if (!p.Logs.empty()) {
    logs = "[";
    for (size_t i = 0; i < p.Logs.size(); ++i)
      logs += (i ? ",\n    " : "\n    ") + QuoteJsonString(p.Logs[i]);
    logs += "\n  ]";
  }
  std::string out = "{\n";
  out += "  \"taskId\": " + std::to_string(p.TaskID) + ",\n";
  out += "  \"step\": " + QuoteJsonString(models::CutStepLabel(p.Step)) + ",\n";
  out += "  \"percent\": " + *percent + ",\n";
  out += "  \"titleTotal\": " + std::to_string(p.TileTotal) + ",\n";
  out += "  \"startTime\": \"" + util::FormatRFC3339Nano(p.StartTime) + "\",\n";
  out += "  \"lastUpdate\": \"" + util::FormatRFC3339Nano(p.LastUpdate) + "\",\n";
  out += "  \"msg\": " + QuoteJsonString(p.Msg) + ",\n";
  out += "  \"logs\": " + logs + ",\n";
  out += "  \"done\": " + std::to_string(p.Done) + ",\n";
  out += "  \"total\": " + std::to_string(p.Total) + ",\n";
  out += "  \"elapsedMs\": " + std::to_string(p.ElapsedMs) + ",\n";
  out += "  \"etaMs\": " + std::to_string(p.EtaMs) + ",\n";
  out += "  \"summary\": " + EncodeSummary(p.Summary);
  // Only a resumed cut's records carry it, so every other record keeps the
  // form it always had.
  if (p.EarlierMs > 0) out += ",\n  \"earlierMs\": " + std::to_string(p.EarlierMs);
  // Kept after every other key, including the optional earlierMs.
  out += ",\n  \"stepCode\": " + QuoteJsonString(models::CutStepCode(p.Step));
  out += "\n}";
  return out;
}

// A summary as written; anything else leaves none.
void DecodeSummary(const Json& j, std::optional<models::CutSummary>& out) {
  // Anything but an object leaves `out` untouched; keys here must match exactly, unlike the top
  // level.
  if (!j.is_object()) return;
  models::CutSummary s;
  for (const auto& [key, value] : j.items()) {
    // A failed Decode is ignored and the field keeps its default.
    if (key == "outputPath") (void)models::Decode(value, s.OutputPath, "outputPath");
    if (key == "tiles") (void)models::Decode(value, s.Tiles, "tiles");
    if (key == "bytes") (void)models::Decode(value, s.Bytes, "bytes");
    if (key == "elapsedMs") (void)models::Decode(value, s.ElapsedMs, "elapsedMs");
    if (key == "archive") (void)models::Decode(value, s.Archive, "archive");
    if (key == "archiveBytes") (void)models::Decode(value, s.ArchiveBytes, "archiveBytes");
    if (key == "levels" && value.is_array()) {
      for (const Json& l : value) {
        // Non-object entries are skipped; missing members keep their defaults.
        if (!l.is_object()) continue;
        models::CutSummaryLevel level;
        if (l.contains("level")) (void)models::Decode(l["level"], level.Level, "level");
        if (l.contains("tiles")) (void)models::Decode(l["tiles"], level.Tiles, "tiles");
        if (l.contains("bytes")) (void)models::Decode(l["bytes"], level.Bytes, "bytes");
        s.Levels.push_back(level);
      }
    }
  }
  // Any object, even an empty one, yields a summary.
  out = std::move(s);
}

TaskProgress DecodeProgressFile(std::string_view text) {
  TaskProgress p;
  // Without exceptions, bad text gives a discarded value, and the record stays at its defaults.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return p;
  // The step: by its code, or by its label in records written before
  // there was a code (or naming a code this version does not know).
  std::string label, code;
  for (const auto& [key, value] : j.items()) {
    // A value of the wrong type leaves its field as it was.
    if (KeyIs(key, "taskId")) {
      (void)models::Decode(value, p.TaskID, "taskId");
    } else if (KeyIs(key, "step")) {
      (void)models::Decode(value, label, "step");
    } else if (KeyIs(key, "percent")) {
      (void)models::Decode(value, p.Percent, "percent");
    } else if (KeyIs(key, "titleTotal")) {
      (void)models::Decode(value, p.TileTotal, "titleTotal");
    } else if (KeyIs(key, "startTime")) {
      // The break ends the whole loop, so members not yet visited keep their defaults.
      if (!DecodeTime(value, p.StartTime)) break;
    } else if (KeyIs(key, "lastUpdate")) {
      if (!DecodeTime(value, p.LastUpdate)) break;
    } else if (KeyIs(key, "msg")) {
      (void)models::Decode(value, p.Msg, "msg");
    } else if (KeyIs(key, "done")) {
      (void)models::Decode(value, p.Done, "done");
    } else if (KeyIs(key, "total")) {
      (void)models::Decode(value, p.Total, "total");
    } else if (KeyIs(key, "elapsedMs")) {
      (void)models::Decode(value, p.ElapsedMs, "elapsedMs");
    } else if (KeyIs(key, "etaMs")) {
      (void)models::Decode(value, p.EtaMs, "etaMs");
    } else if (KeyIs(key, "summary")) {
      DecodeSummary(value, p.Summary);
    } else if (KeyIs(key, "earlierMs")) {
      (void)models::Decode(value, p.EarlierMs, "earlierMs");
    } else if (KeyIs(key, "stepCode")) {
      (void)models::Decode(value, code, "stepCode");
    }
  }
  // When CutStepFromCode gives no step, CutStepFromLabel on the `step` label decides.
  p.Step = models::CutStepFromCode(code).value_or(models::CutStepFromLabel(label));
  return p;
}

}  // namespace velto::logic
