// Process-wide tuning of the C allocator for the cut's working sizes.
//
// A cut allocates and frees blocks of a few hundred kilobytes to a few
// megabytes thousands of times a second (tile canvases, pre-tiles read
// back). glibc serves blocks above its mmap threshold with fresh mappings,
// so every such block costs a page fault per 4 KiB and zeroing by the
// kernel. Raising the threshold keeps freed blocks in the heap for reuse.
// Memory held stays bounded by the largest set of blocks alive at once.
#pragma once

namespace velto::util {

// Call once at the start of main, before threads start.
void TuneAllocatorForCuts();

}  // namespace velto::util
