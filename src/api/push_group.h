// Forwarding of pushed values in groups. Each push request waits until its values
// have been sent, as before; but while one send to the transfer service is in
// flight, the values of the requests that arrive meanwhile are gathered and go out
// together in the next send, and every request of that group gets its result. A
// send's result does not depend on what else it carries (the service's count of
// refused values is not an error), so no request's answer changes; only the number
// of calls drops from one per request to about one per round trip.
// Safe for concurrent use; the send runs in the thread of one of the waiting
// requests, never under the lock.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "metrics/metric_value.h"

namespace api {

class PushGroup {
 public:
  using Send = std::function<absl::Status(const std::vector<metrics::MetricValue>&)>;

  // `send` forwards one group; `max_values` bounds a group (a request is never
  // split: a group that reached the bound takes no more requests).
  PushGroup(Send send, size_t max_values);

  // Adds `values` to the group that is filling, waits until that group was sent,
  // and gives the send's result.
  absl::Status Forward(std::vector<metrics::MetricValue> values) ABSL_LOCKS_EXCLUDED(mu_);

  // Values waiting for a send (not counting the send in flight).
  size_t queued_values() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  // A group's members wait on its condition variable: they are woken once when
  // the group was sent, and one of them earlier when the group is next to go.
  struct Group {
    std::vector<metrics::MetricValue> values;
    absl::Status result;
    bool done = false;
    absl::CondVar turn;
  };

  // Constant after construction.
  const Send send_;
  const size_t max_values_;

  mutable absl::Mutex mu_;
  // Groups not sent yet, oldest first; the last one is filling.
  std::deque<std::shared_ptr<Group>> waiting_ ABSL_GUARDED_BY(mu_);
  bool sending_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace api
