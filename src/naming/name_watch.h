// One chain of child watches of the name container: a task that keeps one service
// fresh between the periodic re-reads. It waits for the current watch, logs the
// event ("cat watcher"), and re-reads the service, which arms the next watch; a
// failed re-read ends the chain. Owned by the name container; every operation is
// safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "naming/zk_events.h"

namespace naming {

// The reason a stopped chain gives the watch it drops.
inline constexpr char kWatchChainStopped[] = "name container closed";

class WatchChain {
 public:
  // Re-reads the service and gives the next armed watch, or the read's error.
  using Reread = std::function<absl::StatusOr<std::shared_ptr<ZkWatch>>()>;

  // Starts the chain's task on `first`. `reread` is called from that task only.
  WatchChain(std::shared_ptr<ZkWatch> first, Reread reread);
  // Stops the chain and waits for its task; a re-read under way is finished first.
  ~WatchChain();
  WatchChain(const WatchChain&) = delete;
  WatchChain& operator=(const WatchChain&) = delete;

  // Drops the watch waited on (its owner sees NotWatching) and ends the chain
  // without a further re-read. Does not wait for the task.
  void Stop() ABSL_LOCKS_EXCLUDED(mu_);
  // True once the task has ended (a re-read failed, or Stop).
  bool Done() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  void Run(Reread reread) ABSL_LOCKS_EXCLUDED(mu_);
  // Makes `watch` the one waited on; false (and the watch dropped) once stopped.
  bool Hold(std::shared_ptr<ZkWatch> watch) ABSL_LOCKS_EXCLUDED(mu_);
  bool Stopped() const ABSL_LOCKS_EXCLUDED(mu_);

  mutable absl::Mutex mu_;
  std::shared_ptr<ZkWatch> watch_ ABSL_GUARDED_BY(mu_);
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;
  bool done_ ABSL_GUARDED_BY(mu_) = false;

  std::thread task_;  // started last in the constructor, joined by the destructor
};

}  // namespace naming
