/*
 * One mutex guards the queue; conditional locks make Put wait for room and WaitNonEmpty for a
 * value, and Close ends both waits.
 */
#include "delivery/receive_queue.h"

namespace delivery {

// A zero capacity is raised to 1; otherwise Put would wait until Close.
ReceiveQueue::ReceiveQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

bool ReceiveQueue::Put(metrics::MetricValue value) {
  absl::MutexLock lock(&mu_, absl::Condition(this, &ReceiveQueue::RoomOrClosed));
  if (closed_) return false;
  values_.push_back(std::move(value));
  return true;
}

bool ReceiveQueue::WaitNonEmpty() {
  absl::MutexLock lock(&mu_, absl::Condition(this, &ReceiveQueue::ValueOrClosed));
  // After Close this is false even while values remain; DrainTo collects them.
  return !closed_;
}

size_t ReceiveQueue::PopUpTo(size_t n, std::vector<metrics::MetricValue>* out) {
  absl::MutexLock lock(&mu_);
  size_t taken = 0;
  while (taken < n && !values_.empty()) {
    out->push_back(std::move(values_.front()));
    values_.pop_front();
    ++taken;
  }
  return taken;
}

void ReceiveQueue::DrainTo(std::vector<metrics::MetricValue>* out) {
  // size_t(-1) is the largest count, so every queued value is moved.
  PopUpTo(static_cast<size_t>(-1), out);
}

void ReceiveQueue::Close() {
  absl::MutexLock lock(&mu_);
  closed_ = true;
}

size_t ReceiveQueue::Size() const {
  absl::MutexLock lock(&mu_);
  return values_.size();
}

}  // namespace delivery
