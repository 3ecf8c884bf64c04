// The process-wide counters of the self statistics: signed 64-bit, starting at 0,
// never reset, updated and read atomically from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace metrics {

using Counter = std::atomic<int64_t>;

// Raises `max` to `value` if it is larger; concurrent raises never lower it.
inline void RaiseMax(Counter& max, int64_t value) {
  int64_t seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace metrics
