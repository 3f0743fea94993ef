/*
 * Renders a cut's estimate as a terminal table for the dry-run path and prints it. Small helpers
 * measure text in terminal columns so Chinese headings line up, name the tile encoding and write
 * durations. EstimateTable builds the title, header, one row per level, the totals and a closing
 * note. PrintCutEstimate runs the estimate and prints the table to standard output or the error to
 * standard error, turning a failure into an exit code through FailureCode. PrintCheckedEstimate
 * first runs the check a save runs.
 */
#include "app/cut_estimate_print.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/cut_command.h"
#include "app/cut_stream.h"
#include "logic/estimate.h"
#include "task/settings_check.h"
#include "util/number_format.h"

namespace velto::app {
namespace {

// Columns a text takes on a terminal: CJK characters (three UTF-8 bytes
// here) take two.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
    // anything else four. Example: "级别" is six bytes and counts as four columns.
    const size_t bytes = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    columns += bytes >= 3 ? 2 : 1;
    i += bytes;
  }
  return columns;
}

std::string PadLeft(const std::string& text, size_t width) {
  const size_t used = Columns(text);
  // Right-aligns the text; text already as wide as the column or wider is returned unpadded.
  // Example: "级别" in a column of 6 gets two leading spaces.
  return used >= width ? text : std::string(width - used, ' ') + text;
}

// "1.9秒" under a minute, then as the cut's progress writes durations.
std::string Duration(double seconds) {
  if (seconds < 60) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f秒", seconds);
    return text;
  }
  // Example: 75.5 seconds becomes FormatDurationMs(75500), "1分15秒".
  return FormatDurationMs(static_cast<int64_t>(seconds * 1000));
}

std::string EncodingName(const models::TaskConfig& s) {
  // A WebP quality of 0 is named as lossless.
  if (s.TileFormat == models::kTileWebp)
    return s.WebpQuality == 0 ? "WebP 无损" : "WebP 有损（质量 " + std::to_string(s.WebpQuality) + "）";
  if (s.TileFormat == models::kTileJpeg) return "JPEG（质量 " + std::to_string(s.JpegQuality) + "）";
  std::string name = "PNG";
  if (s.PngDeflate == models::kDeflateFast) name += "（快速压缩）";
  else if (s.PngDeflate == models::kDeflateSmallest) name += "（最小体积）";
  else name += "（不压缩）";
  if (s.Compress) name += "，调色板量化";
  return name;
}

// Terminal column widths of the five table cells, in the order of the header row.
constexpr size_t kWidths[] = {6, 10, 12, 12, 12};

std::string Row(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += PadLeft(cells[i], kWidths[i]);
  return line + "\n";
}

}  // namespace

std::string EstimateTable(const models::TaskConfig& settings, const models::CutEstimate& e) {
  std::string out = "切图估算：" + (settings.Name.empty() ? std::string("未命名地图") : settings.Name) +
                    "，" + EncodingName(settings) + "\n";
  out += Row({"级别", "切片边长", "切片数", "大小", "时间"});
  for (const models::LevelEstimate& l : e.Levels) {
    out += Row({std::to_string(l.Level), std::to_string(l.TileSize), std::to_string(l.Tiles),
                util::FormatBytes(l.Bytes), Duration(l.Seconds)});
  }
  // The totals row leaves the tile-size column empty.
  out += Row({"合计", "", std::to_string(e.Tiles), util::FormatBytes(e.Bytes), Duration(e.Seconds)});
  out += "切片数按源图尺寸算出；大小和时间由 " + std::to_string(e.SampleTiles) +
         " 张样本切片在本机估算，仅供参考。未创建地图，也未写入任何文件。\n";
  return out;
}

int PrintCutEstimate(const models::TaskConfig& settings) {
  auto estimate = logic::EstimateCut(settings);
  if (!estimate) {
    std::cerr << "估算失败：" << estimate.error().message() << "\n";
    return FailureCode(estimate.error());
  }
  std::cout << EstimateTable(settings, *estimate);
  // Flushed so the table is out before the caller returns its exit code.
  std::cout.flush();
  return 0;
}

int PrintCheckedEstimate(const models::TaskConfig& settings) {
  // A refusal's message is printed on its own, and no estimate is run.
  if (auto s = task::CheckSettings(settings); !s) {
    std::cerr << s.error().message() << "\n";
    return FailureCode(s.error());
  }
  return PrintCutEstimate(settings);
}

}  // namespace velto::app
