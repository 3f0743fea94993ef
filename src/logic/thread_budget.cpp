/*
 * Each stage's thread count derives from the logical processor count through Cores(), except final
 * cutting, which always uses five workers.
 */
#include "logic/thread_budget.h"

#include "util/worker_pool.h"

namespace velto::logic {
namespace {

size_t Cores() { return util::LogicalProcessors(); }

}  // namespace

size_t RowSamplingThreads() { return Cores(); }
size_t DownscaleThreads() { return 2 * Cores(); }
size_t FinalCuttingThreads() { return 5; }
size_t PreTileCheckThreads() { return Cores(); }
size_t CacheRemovalThreads() { return Cores(); }

}  // namespace velto::logic
