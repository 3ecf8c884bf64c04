// The kernel-log collector of its own group: the firings the follower remembered
// since the last collection, turned into sys.host.kernel.log values. Safe for
// concurrent use: the follower appends while the group loop collects.
#pragma once

#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "collect/collector.h"
#include "core/klog_conf.h"

namespace collect {

// The rule names that fired since the last collection, one entry per matched line.
class kernelLogAlarm {
 public:
  void appendData(std::string name) ABSL_LOCKS_EXCLUDED(mu_);

  // Under the lock for the whole collection: for each rule of `rules` in order, with
  // the tag "type=<ShortName>", one value 1 of "sys.host.kernel.log" per entry equal
  // to its Name, or one value 0 when there is none; then the list is emptied
  // (firings of rules no longer listed are dropped).
  std::vector<metrics::MetricValue> Collect(const core::KlogConfList& rules)
      ABSL_LOCKS_EXCLUDED(mu_);

 private:
  absl::Mutex mu_;
  std::vector<std::string> items_ ABSL_GUARDED_BY(mu_);
};

// The process-wide alarm list, empty from process start.
kernelLogAlarm& KernelLogCollector();

// One collection over the process-wide rule cache and alarm list.
Samples KernelLog();

}  // namespace collect
