// How events leave a ZooKeeper client: the bounded queue of its state events and
// the one-shot child watch. Every operation is safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "naming/zk_names.h"

namespace naming {

// The state events of one client: holds at most 6; an event that does not fit is
// dropped, so the client never blocks on it.
class ZkEventQueue {
 public:
  static constexpr size_t kCapacity = 6;

  // False when the event was dropped (queue full or closed).
  bool Push(ZkEvent event) ABSL_LOCKS_EXCLUDED(mu_);
  // The next event, blocking until one arrives. Once the queue is closed and
  // drained, every call gives a kSession event with kStateDisconnected.
  ZkEvent Pop() ABSL_LOCKS_EXCLUDED(mu_);
  // Like Pop, waiting at most `timeout`; nothing when none arrived in time.
  std::optional<ZkEvent> PopFor(std::chrono::milliseconds timeout) ABSL_LOCKS_EXCLUDED(mu_);
  void Close() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  bool Ready() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return closed_ || !events_.empty(); }
  ZkEvent Take() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  absl::Mutex mu_;
  std::deque<ZkEvent> events_ ABSL_GUARDED_BY(mu_);
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
};

// A one-shot child watch: exactly one event arrives (the children changed, the node
// was deleted, or the watch was dropped); the watch then counts as closed.
class ZkWatch {
 public:
  // Blocks until the event arrives.
  ZkEvent Wait() ABSL_LOCKS_EXCLUDED(mu_);
  // Waits at most `timeout`; nothing when no event arrived in time.
  std::optional<ZkEvent> WaitFor(std::chrono::milliseconds timeout) ABSL_LOCKS_EXCLUDED(mu_);
  // Delivers `event` unless an event was delivered already. True when delivered.
  bool Fire(ZkEvent event) ABSL_LOCKS_EXCLUDED(mu_);
  // Drops the watch on the caller's side: delivers NotWatching with `reason` when
  // nothing was delivered yet. The server-side watch stays until it fires.
  void Cancel(std::string reason) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  bool Fired() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return event_.has_value(); }

  absl::Mutex mu_;
  std::optional<ZkEvent> event_ ABSL_GUARDED_BY(mu_);
};

}  // namespace naming
