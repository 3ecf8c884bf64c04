// The CPU history: the two newest readings of /proc/stat, refreshed every second by
// the history loop and read by the CPU collector and the cache view. Safe for
// concurrent use (one writer, many readers).
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "host/proc_stat.h"

namespace collect {

class CpuHistory {
 public:
  // Shifts `reading` in as the newest entry. When both entries are filled, a CPU
  // whose Total has not moved since the newest entry keeps its previous pair, so
  // the collector reports the last window in which its counters moved instead of
  // a window of zero length. A CPU that is new in `reading` takes no part in that.
  void Update(host::ProcStat reading) ABSL_LOCKS_EXCLUDED(mu_);

  // True once two readings are held.
  bool Prepared() const ABSL_LOCKS_EXCLUDED(mu_);

  // Copies of entry 0 (newest) and entry 1; either may be empty.
  std::pair<std::optional<host::ProcStat>, std::optional<host::ProcStat>> Get() const
      ABSL_LOCKS_EXCLUDED(mu_);

  // Calls fn(entry0, entry1) under the read lock when both are filled; returns false
  // otherwise. `fn` must not keep references to the entries.
  template <typename Fn>
  bool Read(Fn&& fn) const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::ReaderMutexLock lock(&mu_);
    if (!entries_[1].has_value()) return false;
    fn(*entries_[0], *entries_[1]);
    return true;
  }

 private:
  mutable absl::Mutex mu_;
  std::optional<host::ProcStat> entries_[2] ABSL_GUARDED_BY(mu_);
};

// The process-wide history.
CpuHistory& GetCpuHistory();

// Reads <root>/proc/stat and shifts it into `history`. On a read error logs ERROR
// "[funcs][CurrentProcStat] read /proc/stat failed: <error>", leaves the history as
// it was and returns the error.
absl::Status UpdateCpuStat(CpuHistory& history, std::string_view root);
// The same on the process-wide history and the host's root.
absl::Status UpdateCpuStat();

// CpuPrepared / GetProcStats on the process-wide history.
bool CpuPrepared();
std::pair<std::optional<host::ProcStat>, std::optional<host::ProcStat>> GetProcStats();

}  // namespace collect
