/*
 * Fills the buffer in one BCryptGenRandom call on the system-preferred generator; a negative
 * NTSTATUS is a failure, and its number goes into the error text.
 */
#include <windows.h>
#include <bcrypt.h>

#include "util/random_bytes.h"

namespace velto::util {

Status RandomBytes(unsigned char* out, size_t size) {
  const NTSTATUS status = ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return Fail("BCryptGenRandom: status " + std::to_string(status));
  return Ok();
}

}  // namespace velto::util
