// Progress marks of the road that built-in samples take: the collector loops hand
// values to the receive queue, whose consumer drains it. The watchdog asks Healthy
// whether both ends still move. Marks are relaxed atomics, cheap enough to set for
// every value; safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock.h"

namespace core {

class ValueRoadLiveness {
 public:
  // Both marks start at `start`, so the first window counts from start-up (the
  // collector loops begin after a random delay of up to one interval).
  explicit ValueRoadLiveness(SystemTime start);

  // A collector loop offers a value to the queue (before a put that may wait).
  void Offered(SystemTime now);
  // The queue took a value.
  void Accepted(SystemTime now);

  // True when the collector loops offered a value within `window` (always true when
  // `collecting` is false: no loop runs then), and the consumer drains the queue:
  // the queue is not full, or it took a value within `window`. A consumer in a long
  // send with retries leaves the queue full for a while, so `window` must exceed the
  // longest send and the longest collector interval.
  bool Healthy(SystemTime now, Duration window, bool queue_full, bool collecting) const;

 private:
  static int64_t Nanos(SystemTime t);

  std::atomic<int64_t> offered_ns_;
  std::atomic<int64_t> accepted_ns_;
};

}  // namespace core
