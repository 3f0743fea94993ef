/*
 * Splits XXH3's 128-bit result into the High and Low halves of a ContentDigest.
 */
#include "archive/content_digest.h"

#include <xxhash.h>

namespace velto::archive {

ContentDigest DigestOf(std::string_view bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return ContentDigest{h.high64, h.low64};
}

}  // namespace velto::archive
