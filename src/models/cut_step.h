// The steps of a cut, typed, with the one table of what each is called:
// the Chinese label the progress record stores as `step` (and the command
// line's bar shows), the ASCII code it stores as `stepCode` (what the page
// and the command line go by), and, for the steps of a running cut, the
// step's number of kCutStepCount and the word for the units its records
// count ("" when it counts none).
//
// Final cutting counts the places of the tile grid it goes through, fully
// transparent ones included (never written): its unit is "切片位置".
// Compressing and packing count the tiles made; the two sampling steps the
// pre-tiles they write. The last two of the seven steps (removing the cache,
// writing the preview page) are quick and have no record of their own.
//
// Pure functions, any thread.
#pragma once

#include <optional>
#include <string_view>

namespace velto::models {

enum class CutStep {
  kNone,                // no record yet ("", code "")
  kStarting,            // "开始切图": checks and validation
  kRowSampling,         // "横向采样中"
  kDownscaling,         // "向下采样中"
  kCutting,             // "切片中"
  kCompressing,         // "压缩切片中"
  kCompressionSkipped,  // "已跳过切片压缩": tiles counted, none compressed
  kPacking,             // "打包切片中": writing the MBTiles or PMTiles file
  kDone,                // "已完成"
  kStopped,             // "已停止"
  kError,               // "error": the cut failed (the record's message says why)
  // A step this version does not know (a record of a newer version): read
  // as a step of a running cut, with neither label nor number.
  kUnknown,
};

// The steps a running cut counts in its detail line ("第 n/7 步").
inline constexpr int kCutStepCount = 7;

// The label a record stores in `step`, byte for byte as ever ("" for kNone
// and kUnknown).
std::string_view CutStepLabel(CutStep step);
// The code a record stores in `stepCode` ("" for kNone, "unknown" for
// kUnknown).
std::string_view CutStepCode(CutStep step);
// The step's number of kCutStepCount, 0 for a step that is no stage of a
// running cut (none, done, stopped, error, unknown).
int CutStepNumber(CutStep step);
// The word for the units the step's records count, "" when none.
std::string_view CutStepUnit(CutStep step);

// The step a code names (nullopt for any other text, "" and "unknown"
// included).
std::optional<CutStep> CutStepFromCode(std::string_view code);
// The step a stored label names: "" is kNone, a label of no step kUnknown.
// How the records of versions that wrote no `stepCode` are read.
CutStep CutStepFromLabel(std::string_view label);

}  // namespace velto::models
