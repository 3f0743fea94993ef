// Source grid validation: checks a task's source folder before anything is
// written and measures its images from their headers.
//
// The folder must hold images named "<row>-<col>.png" or ".jpg" forming a
// complete grid from 1-1 to the largest row and column; every image but
// those of the last row has a height that is a multiple of 1000, every image
// but those of the last column a width that is a multiple of 1000, the
// images of a row share one height, those of a column one width, and no side
// exceeds GlobalConfig.SingleImageMaxSize. Each cell has one image: two
// names of one cell (1-1.png and 1-1.jpg, 01-1.png and 1-1.png) are refused,
// naming both. Only plain files are read, a named pipe or a device never
// waited on ("图片 1-2.png 不是普通文件，…"). The first broken rule ends the
// check with its message; nothing in the folder is changed. Each measured
// image is logged to the task's log. Runs on the caller's thread and opens
// one file at a time, checking the stop flag before each ("切图已停止").
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "logic/cut_plan.h"
#include "logic/stage_context.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// Reads SourcePath and Id of the settings; the plan is not used (it is
// what the grid goes into).
Result<SourceGrid> ValidateInputImages(const StageContext& ctx);

// The same checks and measures of `sourceDir`, with the same messages, for
// a look before any cut: nothing is logged and nothing stops it.
Result<SourceGrid> MeasureSourceGrid(const std::string& sourceDir);

}  // namespace velto::logic
