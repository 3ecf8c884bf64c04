/*
 * Carries a client's state events and its one-shot child watches across threads: producers Push or
 * Fire under each object's own mutex, and readers block on an absl::Condition over that mutex
 * until an event is there or the queue is closed.
 */
#include "naming/zk_events.h"

#include <utility>

namespace naming {

bool ZkEventQueue::Push(ZkEvent event) {
  absl::MutexLock lock(&mu_);
  // A full queue drops instead of waiting: with 6 events held, a seventh Push returns false and
  // the producer goes on.
  if (closed_ || events_.size() >= kCapacity) return false;
  events_.push_back(std::move(event));
  return true;
}

// Runs only with mu_ held and Ready() true, so an empty deque here means closed; events still
// queued at Close are handed out before this fallback.
ZkEvent ZkEventQueue::Take() {
  // A closed and drained queue reads as a client that went away.
  if (events_.empty()) return ZkEvent{ZkEventType::kSession, kStateDisconnected, "", ""};
  ZkEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

ZkEvent ZkEventQueue::Pop() {
  absl::MutexLock lock(&mu_);
  mu_.Await(absl::Condition(this, &ZkEventQueue::Ready));
  return Take();
}

std::optional<ZkEvent> ZkEventQueue::PopFor(std::chrono::milliseconds timeout) {
  absl::MutexLock lock(&mu_);
  if (!mu_.AwaitWithTimeout(absl::Condition(this, &ZkEventQueue::Ready),
                            absl::FromChrono(timeout))) {
    return std::nullopt;
  }
  return Take();
}

void ZkEventQueue::Close() {
  absl::MutexLock lock(&mu_);
  closed_ = true;
}

ZkEvent ZkWatch::Wait() {
  absl::MutexLock lock(&mu_);
  mu_.Await(absl::Condition(this, &ZkWatch::Fired));
  return *event_;
}

std::optional<ZkEvent> ZkWatch::WaitFor(std::chrono::milliseconds timeout) {
  absl::MutexLock lock(&mu_);
  if (!mu_.AwaitWithTimeout(absl::Condition(this, &ZkWatch::Fired), absl::FromChrono(timeout))) {
    return std::nullopt;
  }
  return *event_;
}

bool ZkWatch::Fire(ZkEvent event) {
  absl::MutexLock lock(&mu_);
  if (event_) return false;
  event_ = std::move(event);
  return true;
}

void ZkWatch::Cancel(std::string reason) {
  Fire(ZkEvent{ZkEventType::kNotWatching, kStateUnknown, "", std::move(reason)});
}

}  // namespace naming
