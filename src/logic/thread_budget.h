// How many threads each stage of a cut works with: the one place where the
// stages' thread counts are chosen, from the machine's logical processors
// (util::LogicalProcessors, at least 1). Every count is at least 1. Pure
// functions, any thread.
#pragma once

#include <cstddef>

namespace velto::logic {

// Row sampling: one source image per core at a time (each holds a band of
// decoded rows). With fewer images than this, the stage overlaps each
// image's decoding with writing its pre-tiles instead.
size_t RowSamplingThreads();

// The downscale pyramid: two readers per core, so that some read pre-tiles
// from the cache while the others resample.
size_t DownscaleThreads();

// Final cutting: the workers of one level, whatever the cores; the level's
// strips hand them decodes and cuts in batches.
size_t FinalCuttingThreads();

// The resume check's reading of pre-tiles: one per core.
size_t PreTileCheckThreads();

// Removing a finished cut's cache: one remover per core (the kernel frees
// the files' blocks in parallel).
size_t CacheRemovalThreads();

}  // namespace velto::logic
