// Counters of built-in collection, written by the group loops and read by the self
// statistics. Signed 64-bit, starting at 0, never reset; updated and read
// atomically.
#pragma once

#include <atomic>
#include <cstdint>

namespace collect {

inline std::atomic<int64_t> BuiltInProcesNum{0};       // samples produced by all groups
inline std::atomic<int64_t> BuiltInCurrentLatency{0};  // ms the last pass spent collecting
inline std::atomic<int64_t> BuiltInMaxLatency{0};      // largest BuiltInCurrentLatency
inline std::atomic<int64_t> LastUploadTime{0};         // Unix s when a non-empty pass was queued

// Raises `max` to `value` if it is larger; concurrent raises never lower it.
inline void RaiseMaxLatency(std::atomic<int64_t>& max, int64_t value) {
  int64_t seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace collect
