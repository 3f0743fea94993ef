#include "app/cut_stream.h"

#include <array>
#include <cstdlib>
#include <utility>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>

#include "models/cut_step.h"

namespace velto::app {
namespace {

// "2026-04-10 15:46:06" and a tab: the start of a log entry; other lines
// go on the entry before them.
bool StartsEntry(std::string_view line) {
  if (line.size() < 20 || line[19] != '\t') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  return true;
}

// One elapsed time as the log writes it ("1h0m5s", "2m3.25s", "850.5ms",
// "12µs", "0s") in milliseconds, with the length it takes from the start of
// `text`; nullopt when `text` does not start with one.
std::optional<std::pair<double, size_t>> TakeLoggedDuration(std::string_view text) {
  double ms = 0;
  size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    size_t digits = at;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
      ++digits;
    if (digits == at) break;
    const double value = std::strtod(std::string(text.substr(at, digits - at)).c_str(), nullptr);
    static constexpr std::array<std::pair<std::string_view, double>, 6> kUnits = {{
        {"ms", 1}, {"µs", 1e-3}, {"ns", 1e-6}, {"h", 3600e3}, {"m", 60e3}, {"s", 1e3}}};
    bool matched = false;
    for (const auto& [unit, scale] : kUnits) {
      if (text.substr(digits).starts_with(unit)) {
        ms += value * scale;
        at = digits + unit.size();
        matched = any = true;
        break;
      }
    }
    if (!matched) break;
  }
  if (!any) return std::nullopt;
  return std::pair{ms, at};
}

// A duration under a minute with a tenth of a second ("1.9秒"), longer ones
// as the page writes them.
std::string Readable(double ms) {
  if (ms < 60000) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f秒", ms / 1000);
    return text;
  }
  return FormatDurationMs(static_cast<int64_t>(ms));
}

}  // namespace

std::string FormatDurationMs(int64_t ms) {
  if (ms < 0) return "";
  const int64_t s = ms / 1000;
  if (s < 60) return std::to_string(s) + "秒";
  if (s < 3600) return std::to_string(s / 60) + "分" + std::to_string(s % 60) + "秒";
  return std::to_string(s / 3600) + "小时" + std::to_string(s / 60 % 60) + "分";
}

std::string DetailLine(const models::TaskProgress& p) {
  const int number = models::CutStepNumber(p.Step);
  if (number == 0) return "";
  const std::string_view unit = models::CutStepUnit(p.Step);
  std::string line = "第 " + std::to_string(number) + "/" + std::to_string(models::kCutStepCount) + " 步";
  if (p.Total > 0 && !unit.empty())
    line += " · " + std::string(unit) + " " + std::to_string(p.Done) + "/" + std::to_string(p.Total);
  // Final cutting counts the places of the tile grid, the transparent
  // ones it never writes included; a resumed cut's time used holds its
  // earlier runs', named from a whole second on.
  line += " · 已用 " + FormatDurationMs(p.ElapsedMs);
  if (p.EarlierMs >= 1000) line += "（含之前 " + FormatDurationMs(p.EarlierMs) + "）";
  // As the record gives it (rounded up to whole seconds by the back end).
  if (p.EtaMs >= 0) line += " · 预计剩余 " + FormatDurationMs(p.EtaMs);
  return line;
}

std::string ReadableDurations(std::string_view message) {
  static constexpr std::string_view kMark = "耗时：";
  std::string out;
  size_t at = 0;
  for (size_t found; (found = message.find(kMark, at)) != std::string_view::npos;) {
    const size_t value = found + kMark.size();
    out.append(message.substr(at, value - at));
    at = value;
    if (auto duration = TakeLoggedDuration(message.substr(value))) {
      out += Readable(duration->first);
      at = value + duration->second;
    }
  }
  out.append(message.substr(at));
  return out;
}

bool IsDeveloperEntry(std::string_view message) {
  if (message == "切图核心参数列表" || message == "追加核心参数") return true;
  static constexpr std::string_view kKeys[] = {"TaskId：",       "SourcePath：", "OutputPath：",
                                               "CachePath：",    "PreCutSize：", "OriginalLevel：",
                                               "StartLat：",     "StartLng：",   "maxRow：",
                                               "maxCol："};
  for (std::string_view key : kKeys)
    if (message.starts_with(key)) return true;
  return false;
}

void CutStream::Update(const models::TaskProgress& p, std::string_view skip) {
  if (p.Logs.size() < printed_) printed_ = 0;  // the log was reset
  for (; printed_ < p.Logs.size(); ++printed_) {
    const std::string& line = p.Logs[printed_];
    if (StartsEntry(line)) {
      const std::string_view message = std::string_view(line).substr(20);
      skippingEntry_ = (!verbose_ && IsDeveloperEntry(message)) || (!skip.empty() && message == skip);
      if (skippingEntry_) continue;
      ClearBar();
      std::cout << line.substr(0, 20) << ReadableDurations(message) << "\n";
    } else if (!skippingEntry_) {
      ClearBar();
      std::cout << line << "\n";
    }
  }
  std::cout.flush();
  step_ = models::CutStepLabel(p.Step);
  percent_ = p.Percent;
  detail_ = DetailLine(p);
  if (bar_) DrawBar();
}

void CutStream::Finish() {
  ClearBar();
  std::cout.flush();
}

void CutStream::ClearBar() {
  if (!barShown_) return;
  std::cerr << "\r\033[K";
  std::cerr.flush();
  barShown_ = false;
}

void CutStream::DrawBar() {
  // Only the steps of a running cut have a bar.
  if (detail_.empty()) {
    ClearBar();
    return;
  }
  constexpr int kWidth = 30;
  const double pct = percent_ < 0 ? 0 : (percent_ > 100 ? 100 : percent_);
  const int filled = static_cast<int>(pct * kWidth / 100);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  std::cerr << "\r\033[K[" << bar << "] " << static_cast<int>(pct) << "% " << step_ << "  " << detail_;
  std::cerr.flush();
  barShown_ = true;
}

}  // namespace velto::app
