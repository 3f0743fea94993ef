// What `velto-slice cut` shows of a running cut: one clean stream.
//
// - The map's log entries go to standard output, each once, on a line of its
//   own, as the log holds them (the time, a tab, the message), with the
//   elapsed times in them as a person reads them ("耗时：1.9秒" for
//   "耗时：1.916474761s"). The parameter blocks the log keeps for
//   developers ("切图核心参数列表" and its lines) are shown with `verbose`
//   only.
// - A live progress line (bar, percent, step and the detail line) is drawn
//   on standard error, and only when standard error is a terminal; it is
//   cleared before an entry is printed, so the two never share a line.
//
// Not thread-safe: one thread polls and updates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/task_progress.h"

namespace velto::app {

// "40秒", "1分12秒", "1小时2分" (whole seconds, cut down), as the page
// writes durations.
std::string FormatDurationMs(int64_t ms);

// Where a cut is, as the page's detail line says it: "第 4/7 步 · 切片位置
// 1234/5496 · 已用 1分12秒（含之前 40秒） · 预计剩余 40秒" (the time left as
// the record hands it out, rounded up to whole seconds); empty for a step
// that is no stage of a running cut.
std::string DetailLine(const models::TaskProgress& p);

// A log message as the stream shows it: every elapsed time written as the
// log writes them ("2m3.25s", "850.5ms") made readable ("2分3秒", "0.9秒").
std::string ReadableDurations(std::string_view message);

// Whether a log message belongs to the parameter blocks kept for
// developers.
bool IsDeveloperEntry(std::string_view message);

class CutStream {
 public:
  // `bar`: draw the live progress line (standard error is a terminal).
  CutStream(bool bar, bool verbose) : bar_(bar), verbose_(verbose) {}
  ~CutStream() { Finish(); }
  CutStream(const CutStream&) = delete;
  CutStream& operator=(const CutStream&) = delete;

  // Prints the entries of `p` not printed yet and redraws the progress line.
  // An entry whose message is `skip` (a failure the command reports itself)
  // is left out.
  void Update(const models::TaskProgress& p, std::string_view skip = {});
  // Clears the progress line.
  void Finish();

 private:
  void ClearBar();
  void DrawBar();

  const bool bar_;
  const bool verbose_;
  size_t printed_ = 0;
  bool skippingEntry_ = false;  // the lines of an entry left out
  std::string step_;
  std::string detail_;
  double percent_ = 0;
  bool barShown_ = false;
};

}  // namespace velto::app
