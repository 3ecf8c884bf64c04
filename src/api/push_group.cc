#include "api/push_group.h"

#include <iterator>
#include <utility>

namespace api {

PushGroup::PushGroup(Send send, size_t max_values)
    : send_(std::move(send)), max_values_(max_values) {}

absl::Status PushGroup::Forward(std::vector<metrics::MetricValue> values) {
  std::shared_ptr<Group> mine;
  {
    absl::MutexLock lock(&mu_);
    if (waiting_.empty() || waiting_.back()->values.size() >= max_values_) {
      waiting_.push_back(std::make_shared<Group>());
    }
    mine = waiting_.back();
    mine->values.insert(mine->values.end(), std::make_move_iterator(values.begin()),
                        std::make_move_iterator(values.end()));
    // A group leaves the queue only when a request of it starts its send, and
    // sending_ stays set until that send's result is stored: a member that finds
    // no send in flight and its group not done finds it still queued.
    while (!mine->done && (sending_ || waiting_.front() != mine)) mine->turn.Wait(&mu_);
    if (mine->done) return mine->result;
    sending_ = true;
    waiting_.pop_front();
  }
  absl::Status result = send_(mine->values);
  absl::MutexLock lock(&mu_);
  mine->result = result;
  mine->done = true;
  sending_ = false;
  mine->turn.SignalAll();
  // One member of the next group takes the send over.
  if (!waiting_.empty()) waiting_.front()->turn.Signal();
  return result;
}

size_t PushGroup::queued_values() const {
  absl::MutexLock lock(&mu_);
  size_t n = 0;
  for (const std::shared_ptr<Group>& g : waiting_) n += g->values.size();
  return n;
}

}  // namespace api
