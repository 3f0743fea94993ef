#include "util/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velto::util {

void TuneAllocatorForCuts() {
#if defined(__GLIBC__)
  // Above the largest pre-tile (1000 x 1000 RGBA) and band pieces; the
  // trim threshold keeps what was freed from going back to the kernel
  // between one tile and the next.
  constexpr int kThreshold = 64 << 20;
  mallopt(M_MMAP_THRESHOLD, kThreshold);
  mallopt(M_TRIM_THRESHOLD, 2 * kThreshold);
#endif
}

}  // namespace velto::util
