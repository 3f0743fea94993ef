#include "logic/worker_threads.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace velto::logic {

unsigned LogicalProcessors() { return std::max(1u, std::thread::hardware_concurrency()); }

void RunWorkers(size_t count, const std::function<void()>& work) {
  std::vector<std::jthread> threads;  // joined on every way out
  try {
    threads.reserve(count);
    for (size_t i = 0; i < count; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones running share the work.
  } catch (const std::bad_alloc&) {
  }
  if (threads.empty() && count > 0) work();
}

}  // namespace velto::logic
