// ReceiveQueue: the bounded queue between the producers of metric values (the
// collector groups) and the batcher's consumer. A put waits while the queue is
// full, which bounds memory and slows the producers down when delivery is slow.
// Safe for concurrent use.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "metrics/metric_value.h"

namespace delivery {

class ReceiveQueue {
 public:
  // `capacity` must be at least 1.
  explicit ReceiveQueue(size_t capacity);

  // Adds `value`, waiting while the queue is full. False when the queue was
  // closed before the value could be added: the value was not taken.
  bool Put(metrics::MetricValue value) ABSL_LOCKS_EXCLUDED(mu_);

  // Waits until the queue holds a value (true) or is closed (false).
  bool WaitNonEmpty() ABSL_LOCKS_EXCLUDED(mu_);

  // Moves up to `n` values, oldest first, to the end of `out`; gives how many.
  size_t PopUpTo(size_t n, std::vector<metrics::MetricValue>* out) ABSL_LOCKS_EXCLUDED(mu_);

  // Moves every value to the end of `out`.
  void DrainTo(std::vector<metrics::MetricValue>* out) ABSL_LOCKS_EXCLUDED(mu_);

  // Wakes every waiter; later puts are refused. Values already queued stay.
  void Close() ABSL_LOCKS_EXCLUDED(mu_);

  size_t Size() const ABSL_LOCKS_EXCLUDED(mu_);
  size_t capacity() const { return capacity_; }

 private:
  // The conditions the waiters wait for; absl::Mutex re-evaluates them whenever
  // the lock is released, so no waiter needs to be signalled.
  bool RoomOrClosed() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return closed_ || values_.size() < capacity_;
  }
  bool ValueOrClosed() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return closed_ || !values_.empty();
  }

  const size_t capacity_;
  mutable absl::Mutex mu_;
  std::deque<metrics::MetricValue> values_ ABSL_GUARDED_BY(mu_);
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace delivery
