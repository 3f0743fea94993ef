// Bytes from the system's cryptographic random source (getrandom on Linux,
// BCryptGenRandom on Windows), for secrets such as browser mode's token.
#pragma once

#include <cstddef>

#include "util/result.h"

namespace velto::util {

Status RandomBytes(unsigned char* out, size_t size);

}  // namespace velto::util
