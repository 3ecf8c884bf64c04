/*
 * Records, as atomic nanosecond stamps, when values were last offered and accepted, both starting
 * at construction. Healthy fails when the agent is collecting but nothing was offered within the
 * window, or when the queue is full and nothing was accepted within it.
 */
#include "core/liveness.h"

namespace core {

int64_t ValueRoadLiveness::Nanos(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

ValueRoadLiveness::ValueRoadLiveness(SystemTime start)
    : offered_ns_(Nanos(start)), accepted_ns_(Nanos(start)) {}

void ValueRoadLiveness::Offered(SystemTime now) {
  offered_ns_.store(Nanos(now), std::memory_order_relaxed);
}

void ValueRoadLiveness::Accepted(SystemTime now) {
  accepted_ns_.store(Nanos(now), std::memory_order_relaxed);
}

bool ValueRoadLiveness::Healthy(SystemTime now, Duration window, bool queue_full,
                                bool collecting) const {
  // With now at 100 s and a 30 s window the limit is 70 s, so an offer last made at 60 s is stale.
  const int64_t limit =
      Nanos(now) - std::chrono::duration_cast<std::chrono::nanoseconds>(window).count();
  if (collecting && offered_ns_.load(std::memory_order_relaxed) < limit) return false;
  if (queue_full && accepted_ns_.load(std::memory_order_relaxed) < limit) return false;
  return true;
}

}  // namespace core
