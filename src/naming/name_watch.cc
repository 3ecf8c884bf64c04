/*
 * Runs one thread per chain that waits on the current watch, calls the re-read to arm the next
 * watch, and stops on a failed re-read or on Stop. The watch being waited on is kept in watch_
 * under mu_ so that Stop can cancel it and wake the thread.
 */
#include "naming/name_watch.h"

#include <utility>

#include "core/log.h"

namespace naming {

WatchChain::WatchChain(std::shared_ptr<ZkWatch> first, Reread reread) {
  {
    absl::MutexLock lock(&mu_);
    watch_ = first;
  }
  // Started only after watch_ is set, so Run always finds the first watch.
  task_ = std::thread(&WatchChain::Run, this, std::move(reread));
}

WatchChain::~WatchChain() {
  Stop();
  if (task_.joinable()) task_.join();
}

void WatchChain::Stop() {
  absl::MutexLock lock(&mu_);
  stopped_ = true;
  if (watch_) watch_->Cancel(kWatchChainStopped);
}

bool WatchChain::Done() const {
  absl::MutexLock lock(&mu_);
  return done_;
}

bool WatchChain::Stopped() const {
  absl::MutexLock lock(&mu_);
  return stopped_;
}

bool WatchChain::Hold(std::shared_ptr<ZkWatch> watch) {
  absl::MutexLock lock(&mu_);
  if (stopped_) {
    watch->Cancel(kWatchChainStopped);
    return false;
  }
  watch_ = std::move(watch);
  return true;
}

void WatchChain::Run(Reread reread) {
  std::shared_ptr<ZkWatch> watch;
  {
    absl::MutexLock lock(&mu_);
    watch = watch_;
  }
  while (true) {
    ZkEvent event = watch->Wait();
    // Checked after waking: Stop cancels the watch, and the loop then exits without calling
    // reread.
    if (Stopped()) break;
    INFO("cat watcher", event);
    absl::StatusOr<std::shared_ptr<ZkWatch>> next = reread();
    if (!next.ok()) break;  // the chain of watches of this service ends here
    watch = *next;
    // Hold fails when Stop ran during reread; the new watch is cancelled there so it is not left
    // armed.
    if (!Hold(*std::move(next))) break;
  }
  absl::MutexLock lock(&mu_);
  watch_.reset();
  done_ = true;
}

}  // namespace naming
