// The outcome of an HTTP GET: status and body, or 500 and the reason when no
// response was obtained.
#pragma once

#include <cstdint>
#include <string>

namespace velto::models {

struct ApiResponse {
  int64_t Code = 0;      // "code"
  std::string Data;      // "data"
  std::string Message;   // "message"

  bool operator==(const ApiResponse&) const = default;
};

}  // namespace velto::models
