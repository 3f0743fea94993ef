#include "archive/content_digest.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace velto::archive {

namespace {

struct ChecksumFree {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

uint64_t Load64(const guint8* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

ContentDigest DigestOf(std::string_view bytes) {
  std::unique_ptr<GChecksum, ChecksumFree> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  // GLib counts in gssize: feed huge inputs in slices.
  constexpr size_t kSlice = size_t{1} << 30;
  for (size_t done = 0; done < bytes.size();) {
    const size_t n = std::min(bytes.size() - done, kSlice);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data() + done),
                      static_cast<gssize>(n));
    done += n;
  }
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &length);
  return ContentDigest{Load64(digest), Load64(digest + 8)};
}

}  // namespace velto::archive
