// ReceiveQueue: the bounded queue between the producers of metric values (the
// collector groups) and the batcher's consumer. A put waits while the queue is
// full, which bounds memory and slows the producers down when delivery is slow.
// Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "metrics/metric_value.h"

namespace delivery {

class ReceiveQueue {
 public:
  // `capacity` must be at least 1.
  explicit ReceiveQueue(size_t capacity);

  // Adds `value`, waiting while the queue is full. False when the queue was
  // closed before the value could be added: the value was not taken.
  bool Put(metrics::MetricValue value);

  // Waits until the queue holds a value (true) or is closed (false).
  bool WaitNonEmpty();

  // Moves up to `n` values, oldest first, to the end of `out`; gives how many.
  size_t PopUpTo(size_t n, std::vector<metrics::MetricValue>* out);

  // Moves every value to the end of `out`.
  void DrainTo(std::vector<metrics::MetricValue>* out);

  // Wakes every waiter; later puts are refused. Values already queued stay.
  void Close();

  size_t Size() const;
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<metrics::MetricValue> values_;  // guarded by mu_
  bool closed_ = false;                      // guarded by mu_
};

}  // namespace delivery
