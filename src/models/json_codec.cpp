/*
 * Converts the task models to and from nlohmann JSON. Encoding writes every field under its stored
 * key, and passes each string through ValidUtf8 so that bytes that are not UTF-8 cannot make a
 * later dump throw. Decoding walks the fields through the Decode overloads. A missing or null
 * member leaves its target as it was. A wrong type stops at the first mismatch, with a message
 * naming the member's path and the expected type; fields read before it stay written into `out`.
 */
#include "models/json_codec.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/time_format.h"

namespace velto::models {
namespace {

// Names the value's kind for a mismatch message, and numbers carry their dumped text, so 1.5 gives
// "number 1.5".
std::string Describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_float: return "number " + j.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number " + j.dump();
    default: return "value";
  }
}

// Builds messages such as "cannot decode string into TaskConfig.Id of type int64".
std::unexpected<Error> Mismatch(const Json& j, std::string_view what, std::string_view type) {
  return Fail("cannot decode " + Describe(j) + " into " + std::string(what) + " of type " +
              std::string(type));
}

std::string Member(std::string_view owner, std::string_view field) {
  return std::string(owner) + "." + std::string(field);
}

// Decodes member `name` of object `j` into `out` when present.
template <class T>
Status Field(const Json& j, const char* name, T& out, std::string_view owner) {
  // An absent member is no error and leaves `out` untouched; a present one is decoded under the
  // path owner.name.
  auto it = j.find(name);
  if (it == j.end()) return Ok();
  return Decode(*it, out, Member(owner, name));
}

Status ExpectObject(const Json& j, std::string_view what, std::string_view type) {
  if (!j.is_object()) return Mismatch(j, what, type);
  return Ok();
}

}  // namespace

// Copies text, putting U+FFFD (EF BF BD) in place of each byte that does not start a well-formed
// sequence, then resumes at the next byte. For example, "a\xC3(" becomes "a", U+FFFD, "(": C3
// needs a continuation byte, and '(' is not one.
std::string ValidUtf8(std::string_view text) {
  // True only for a continuation byte 10xxxxxx inside the text, so a sequence cut off at the end
  // fails instead of being read past it.
  auto cont = [&](size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // No overlong forms (E0 needs A0..BF) and no surrogates (ED needs 80..9F).
      unsigned char c1 = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      // c1 is 0 past the end of the text, which falls outside both narrowed ranges.
      bool secondOk = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF)
                                 : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : cont(i + 1);
      len = secondOk && cont(i + 2) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // No overlong forms (F0 needs 90..BF) and nothing above U+10FFFF.
      unsigned char c1 = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      // F4 followed by at most 8F keeps the code point at or below U+10FFFF.
      bool secondOk = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF)
                                 : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : cont(i + 1);
      len = secondOk && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    // len also stays 0 for bytes no branch takes: lone continuation bytes 80..BF, C0 and C1 (which
    // only start overlong forms), and F5..FF.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

Json ToJson(const PreTilesInfo& v) {
  Json j = Json::object();
  j["Level"] = v.Level;
  j["MaxRow"] = v.MaxRow;
  j["MaxCol"] = v.MaxCol;
  j["PreImageLevel"] = v.PreImageLevel;
  j["AllWidth"] = v.AllWidth;
  j["AllHeight"] = v.AllHeight;
  return j;
}

Json ToJson(const ImageInfo& v) {
  Json j = Json::object();
  j["Name"] = ValidUtf8(v.Name);
  j["Path"] = ValidUtf8(v.Path);
  j["Row"] = v.Row;
  j["Col"] = v.Col;
  j["Width"] = v.Width;
  j["Height"] = v.Height;
  return j;
}

// Every field is written, zero and empty ones included. An absent table is written as null and a
// present one as an object, even if empty, so a record tells the two apart.
Json ToJson(const TaskConfig& v) {
  Json j = Json::object();
  j["Name"] = ValidUtf8(v.Name);
  j["StartLng"] = v.StartLng;
  j["StartLat"] = v.StartLat;
  j["OriginalLevel"] = v.OriginalLevel;
  j["SourcePath"] = ValidUtf8(v.SourcePath);
  j["OutputPath"] = ValidUtf8(v.OutputPath);
  j["CoordinateSystem"] = ValidUtf8(v.CoordinateSystem);
  j["Compress"] = v.Compress;
  j["Id"] = v.Id;
  j["TileSize"] = v.TileSize;
  j["TileZoom"] = v.TileZoom;
  j["MinLevel"] = v.MinLevel;
  j["CachePath"] = ValidUtf8(v.CachePath);
  j["PreCutSize"] = v.PreCutSize;
  if (v.PreLevelTilesInfo) {
    Json t = Json::object();
    // Level numbers become decimal strings because JSON object keys are strings; Decode parses
    // them back with from_chars.
    for (const auto& [level, info] : *v.PreLevelTilesInfo) t[std::to_string(level)] = ToJson(info);
    j["PreLevelTilesInfo"] = std::move(t);
  } else {
    j["PreLevelTilesInfo"] = nullptr;
  }
  if (v.SourceImages) {
    Json t = Json::object();
    for (const auto& [key, info] : *v.SourceImages) t[ValidUtf8(key)] = ToJson(info);
    j["SourceImages"] = std::move(t);
  } else {
    j["SourceImages"] = nullptr;
  }
  j["SourceImagesRow"] = v.SourceImagesRow;
  j["SourceImagesCol"] = v.SourceImagesCol;
  j["AllWidth"] = v.AllWidth;
  j["AllHeight"] = v.AllHeight;
  j["OutputFormat"] = ValidUtf8(v.OutputFormat);
  j["TileFormat"] = ValidUtf8(v.TileFormat);
  j["WebpQuality"] = v.WebpQuality;
  j["PngDeflate"] = ValidUtf8(v.PngDeflate);
  j["JpegQuality"] = v.JpegQuality;
  j["Background"] = ValidUtf8(v.Background);
  j["TileLayout"] = ValidUtf8(v.TileLayout);
  j["TilePixels"] = v.TilePixels;
  j["LowestLevel"] = v.LowestLevel;
  j["HighestLevel"] = v.HighestLevel;
  j["Attribution"] = ValidUtf8(v.Attribution);
  return j;
}

Json ToJson(const ApiResponse& v) {
  Json j = Json::object();
  j["code"] = v.Code;
  j["data"] = ValidUtf8(v.Data);
  j["message"] = ValidUtf8(v.Message);
  return j;
}

Json ToJson(const TaskProgress& v) {
  Json j = Json::object();
  j["taskId"] = v.TaskID;
  // `step` holds the Chinese label; stepCode further down holds the ASCII code of the same step.
  j["step"] = std::string(CutStepLabel(v.Step));
  // A whole value below 2^53 is exact as an integer and prints without ".0".
  if (std::trunc(v.Percent) == v.Percent && std::fabs(v.Percent) < 9007199254740992.0)
    j["percent"] = static_cast<int64_t>(v.Percent);
  else
    j["percent"] = v.Percent;
  j["titleTotal"] = v.TileTotal;
  j["startTime"] = util::FormatRFC3339Nano(v.StartTime);
  j["lastUpdate"] = util::FormatRFC3339Nano(v.LastUpdate);
  j["msg"] = ValidUtf8(v.Msg);
  // An empty list of log lines is written as null, not as [].
  if (v.Logs.empty()) {
    j["logs"] = nullptr;
  } else {
    Json logs = Json::array();
    for (const auto& line : v.Logs) logs.push_back(ValidUtf8(line));
    j["logs"] = std::move(logs);
  }
  j["done"] = v.Done;
  j["total"] = v.Total;
  j["elapsedMs"] = v.ElapsedMs;
  j["etaMs"] = v.EtaMs;
  if (v.Summary) {
    Json summary = Json::object();
    summary["outputPath"] = ValidUtf8(v.Summary->OutputPath);
    summary["tiles"] = v.Summary->Tiles;
    summary["bytes"] = v.Summary->Bytes;
    summary["elapsedMs"] = v.Summary->ElapsedMs;
    Json levels = Json::array();
    for (const auto& l : v.Summary->Levels)
      levels.push_back(Json{{"level", l.Level}, {"tiles", l.Tiles}, {"bytes", l.Bytes}});
    summary["levels"] = std::move(levels);
    // archive and archiveBytes appear only when Archive is non-empty.
    if (!v.Summary->Archive.empty()) {
      summary["archive"] = ValidUtf8(v.Summary->Archive);
      summary["archiveBytes"] = v.Summary->ArchiveBytes;
    }
    j["summary"] = std::move(summary);
  } else {
    j["summary"] = nullptr;
  }
  // Only an interrupted cut's answer carries the key.
  if (v.Interrupted) j["interrupted"] = true;
  // Only a resumed cut's answer carries it.
  if (v.EarlierMs > 0) j["earlierMs"] = v.EarlierMs;
  j["stepCode"] = std::string(CutStepCode(v.Step));
  // What the detail line under the page's bar says of the step, so that the
  // page keeps no table of the steps.
  if (const int number = CutStepNumber(v.Step); number > 0) {
    j["stepNumber"] = number;
    j["stepCount"] = kCutStepCount;
    j["stepUnit"] = std::string(CutStepUnit(v.Step));
  }
  return j;
}

// Accepts signed integers, and unsigned ones up to INT64_MAX. A float is refused even when whole,
// such as 3.0, and a value of 2^63 or more fails instead of wrapping.
Status Decode(const Json& j, int64_t& out, std::string_view what) {
  if (j.is_null()) return Ok();
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return Ok();
  }
  // nlohmann stores a non-negative integer as unsigned, so most values come through here.
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Mismatch(j, what, "int64");
    out = static_cast<int64_t>(u);
    return Ok();
  }
  return Mismatch(j, what, "int64");
}

Status Decode(const Json& j, double& out, std::string_view what) {
  if (j.is_null()) return Ok();
  // Any number, integer or unsigned included, is read as a double.
  if (!j.is_number()) return Mismatch(j, what, "float64");
  out = j.get<double>();
  return Ok();
}

Status Decode(const Json& j, bool& out, std::string_view what) {
  if (j.is_null()) return Ok();
  if (!j.is_boolean()) return Mismatch(j, what, "bool");
  out = j.get<bool>();
  return Ok();
}

Status Decode(const Json& j, std::string& out, std::string_view what) {
  if (j.is_null()) return Ok();
  if (!j.is_string()) return Mismatch(j, what, "string");
  out = j.get<std::string>();
  return Ok();
}

// Entries are merged into `out`: keys already there and absent from j stay. A value that is not a
// string stops at its key, after the earlier keys are written.
Status Decode(const Json& j, std::map<std::string, std::string>& out, std::string_view what) {
  if (j.is_null()) return Ok();
  if (auto s = ExpectObject(j, what, "map[string]string"); !s) return s;
  for (const auto& [key, value] : j.items()) {
    std::string text;
    if (auto s = Decode(value, text, std::string(what) + "[" + key + "]"); !s) return s;
    out[key] = text;
  }
  return Ok();
}

// Member paths hang off `what`, the caller's path, so a nested error names its entry, for example
// TaskConfig.SourceImages[1-1].Width.
Status Decode(const Json& j, PreTilesInfo& out, std::string_view what) {
  if (j.is_null()) return Ok();
  if (auto s = ExpectObject(j, what, "PreTilesInfo"); !s) return s;
  Status s;
  if (!(s = Field(j, "Level", out.Level, what))) return s;
  if (!(s = Field(j, "MaxRow", out.MaxRow, what))) return s;
  if (!(s = Field(j, "MaxCol", out.MaxCol, what))) return s;
  if (!(s = Field(j, "PreImageLevel", out.PreImageLevel, what))) return s;
  if (!(s = Field(j, "AllWidth", out.AllWidth, what))) return s;
  return Field(j, "AllHeight", out.AllHeight, what);
}

Status Decode(const Json& j, ImageInfo& out, std::string_view what) {
  if (j.is_null()) return Ok();
  if (auto s = ExpectObject(j, what, "ImageInfo"); !s) return s;
  Status s;
  if (!(s = Field(j, "Name", out.Name, what))) return s;
  if (!(s = Field(j, "Path", out.Path, what))) return s;
  if (!(s = Field(j, "Row", out.Row, what))) return s;
  if (!(s = Field(j, "Col", out.Col, what))) return s;
  if (!(s = Field(j, "Width", out.Width, what))) return s;
  return Field(j, "Height", out.Height, what);
}

Status Decode(const Json& j, TaskConfig& out, std::string_view what) {
  if (j.is_null()) return Ok();
  if (auto s = ExpectObject(j, what, "TaskConfig"); !s) return s;
  // Top-level members are named after the type, not after `what`, so their paths read
  // TaskConfig.Name and so on.
  const std::string_view owner = "TaskConfig";
  Status s;
  if (!(s = Field(j, "Name", out.Name, owner))) return s;
  if (!(s = Field(j, "StartLng", out.StartLng, owner))) return s;
  if (!(s = Field(j, "StartLat", out.StartLat, owner))) return s;
  if (!(s = Field(j, "OriginalLevel", out.OriginalLevel, owner))) return s;
  if (!(s = Field(j, "SourcePath", out.SourcePath, owner))) return s;
  if (!(s = Field(j, "OutputPath", out.OutputPath, owner))) return s;
  if (!(s = Field(j, "CoordinateSystem", out.CoordinateSystem, owner))) return s;
  if (!(s = Field(j, "Compress", out.Compress, owner))) return s;
  if (!(s = Field(j, "Id", out.Id, owner))) return s;
  if (!(s = Field(j, "TileSize", out.TileSize, owner))) return s;
  if (!(s = Field(j, "TileZoom", out.TileZoom, owner))) return s;
  if (!(s = Field(j, "MinLevel", out.MinLevel, owner))) return s;
  if (!(s = Field(j, "CachePath", out.CachePath, owner))) return s;
  if (!(s = Field(j, "PreCutSize", out.PreCutSize, owner))) return s;

  // The table is built aside and moved in only when every entry decodes. A failing entry, a null
  // or a missing member each leave out.PreLevelTilesInfo as it was.
  if (auto it = j.find("PreLevelTilesInfo"); it != j.end() && !it->is_null()) {
    const std::string name = Member(owner, "PreLevelTilesInfo");
    if (!(s = ExpectObject(*it, name, "map[int64]PreTilesInfo"))) return s;
    std::map<int64_t, PreTilesInfo> table;
    for (const auto& [key, value] : it->items()) {
      int64_t level = 0;
      // The whole key must parse: "12" is read, while "12a", " 12", "+12" and a number out of
      // range for int64 are refused.
      auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), level);
      if (ec != std::errc() || p != key.data() + key.size())
        return Fail("cannot decode key \"" + key + "\" of " + name + " as int64");
      PreTilesInfo info;
      if (!(s = Decode(value, info, name + "[" + key + "]"))) return s;
      // Keys that parse to one level, such as "7" and "07", land on one entry, and the last one
      // iterated wins.
      table[level] = info;
    }
    out.PreLevelTilesInfo = std::move(table);
  }
  if (auto it = j.find("SourceImages"); it != j.end() && !it->is_null()) {
    const std::string name = Member(owner, "SourceImages");
    if (!(s = ExpectObject(*it, name, "map[string]ImageInfo"))) return s;
    std::map<std::string, ImageInfo> table;
    // Image keys are kept as the JSON holds them, with no parsing.
    for (const auto& [key, value] : it->items()) {
      ImageInfo info;
      if (!(s = Decode(value, info, name + "[" + key + "]"))) return s;
      table[key] = info;
    }
    // As with the level table, the image table replaces the old one only after every entry has
    // decoded.
    out.SourceImages = std::move(table);
  }
  if (!(s = Field(j, "SourceImagesRow", out.SourceImagesRow, owner))) return s;
  if (!(s = Field(j, "SourceImagesCol", out.SourceImagesCol, owner))) return s;
  if (!(s = Field(j, "AllWidth", out.AllWidth, owner))) return s;
  if (!(s = Field(j, "AllHeight", out.AllHeight, owner))) return s;
  // A record from an older front end has none of these: `out` keeps its
  // defaults (a folder of stored PNG tiles).
  if (!(s = Field(j, "OutputFormat", out.OutputFormat, owner))) return s;
  if (!(s = Field(j, "TileFormat", out.TileFormat, owner))) return s;
  if (!(s = Field(j, "WebpQuality", out.WebpQuality, owner))) return s;
  if (!(s = Field(j, "PngDeflate", out.PngDeflate, owner))) return s;
  if (!(s = Field(j, "JpegQuality", out.JpegQuality, owner))) return s;
  if (!(s = Field(j, "Background", out.Background, owner))) return s;
  if (!(s = Field(j, "TileLayout", out.TileLayout, owner))) return s;
  if (!(s = Field(j, "TilePixels", out.TilePixels, owner))) return s;
  if (!(s = Field(j, "LowestLevel", out.LowestLevel, owner))) return s;
  if (!(s = Field(j, "HighestLevel", out.HighestLevel, owner))) return s;
  return Field(j, "Attribution", out.Attribution, owner);
}

}  // namespace velto::models
