// The sample map: a map that is ready to cut, so that a new user can try the
// tool in a minute.
//
// CreateDemoTask makes sure the sample mosaic exists and creates a map that
// points at it with every setting filled. The mosaic is a drawn city map of
// West Lake, Hangzhou, at level 16 (WGS 84), in 2 rows x 3 columns: 1-1.png,
// 1-2.jpg, 1-3.png over 2-1.jpg, 2-2.png, 2-3.jpg; columns 1000, 1000 and
// 700 pixels wide, rows 1000 and 950 pixels high.
//
// Layout under the working root:
//   samples/west-lake/source        the mosaic, shared by every demo map;
//                                   written when any image is missing or
//                                   not of its size and format, otherwise
//                                   reused as it is (images are replaced
//                                   whole, never half-written)
//   samples/west-lake/output-<id>   the output folder of demo map <id>, so
//                                   a new demo map never touches the tiles
//                                   of an earlier one
//
// Threads: any thread; calls within the process run one at a time.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace velto::sample {

// Name of the maps CreateDemoTask creates.
inline constexpr const char* kDemoMapName = "示例地图：杭州西湖";

// Creates the sample map and returns its id. A failure after the map was
// created removes it again.
Result<int64_t> CreateDemoTask();

// <working root>/samples/west-lake/source
std::string DemoSourceDir();

}  // namespace velto::sample
