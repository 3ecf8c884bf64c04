// Process-wide counters of the delivery paths, read by the self statistics.
// Signed 64-bit, starting at 0, never reset; updated and read atomically.
// A "current" latency holds the last observation in milliseconds, a "max" latency
// the largest since start (raised with RaiseMax).
#pragma once

#include <atomic>
#include <cstdint>

namespace delivery {

using Counter = std::atomic<int64_t>;

inline Counter TransferCreateGrpcConnections{0};
inline Counter TransferSuccessNum{0};
inline Counter TransferCurrentLatency{0};
inline Counter TransferMaxLatency{0};
inline Counter TransferRetryNum{0};
inline Counter TransferGrayRetryNum{0};
inline Counter ThirdPartSuccessNum{0};
inline Counter ThirdPartCurrentLatency{0};
inline Counter ThirdPartMaxLatency{0};
inline Counter ThirdPartInvalidPoints{0};
inline Counter ThirdPartGraySuccessNum{0};
inline Counter ThirdPartGrayCurrentLatency{0};
inline Counter ThirdPartGrayMaxLatency{0};
inline Counter ThirdPartGrayInvalidPoints{0};

// Raises `max` to `value` if it is larger; concurrent raises never lower it.
inline void RaiseMax(Counter& max, int64_t value) {
  int64_t seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace delivery
