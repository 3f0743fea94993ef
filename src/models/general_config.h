// Process-wide built-in limits, filled once at start-up by the task store
// and only read afterwards.
#pragma once

#include <cstdint>

namespace velto::models {

struct GeneralConfig {
  // Largest width and height of one source image, in pixels.
  int64_t SingleImageMaxSize = 0;
};

// The one instance. Written once at start-up before any operation runs.
extern GeneralConfig GlobalConfig;

}  // namespace velto::models
