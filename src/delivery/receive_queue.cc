#include "delivery/receive_queue.h"

namespace delivery {

ReceiveQueue::ReceiveQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

bool ReceiveQueue::Put(metrics::MetricValue value) {
  std::unique_lock lock(mu_);
  not_full_.wait(lock, [&] { return closed_ || values_.size() < capacity_; });
  if (closed_) return false;
  values_.push_back(std::move(value));
  lock.unlock();
  not_empty_.notify_one();
  return true;
}

bool ReceiveQueue::WaitNonEmpty() {
  std::unique_lock lock(mu_);
  not_empty_.wait(lock, [&] { return closed_ || !values_.empty(); });
  return !closed_;
}

size_t ReceiveQueue::PopUpTo(size_t n, std::vector<metrics::MetricValue>* out) {
  size_t taken = 0;
  {
    std::lock_guard lock(mu_);
    while (taken < n && !values_.empty()) {
      out->push_back(std::move(values_.front()));
      values_.pop_front();
      ++taken;
    }
  }
  if (taken > 0) not_full_.notify_all();
  return taken;
}

void ReceiveQueue::DrainTo(std::vector<metrics::MetricValue>* out) {
  PopUpTo(static_cast<size_t>(-1), out);
}

void ReceiveQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

size_t ReceiveQueue::Size() const {
  std::lock_guard lock(mu_);
  return values_.size();
}

}  // namespace delivery
