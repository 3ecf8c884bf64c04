// The disk I/O history: per device, the newest and the previous reading of
// /proc/diskstats, refreshed every second by the history loop and read by the I/O
// collector and the cache view. Safe for concurrent use (one writer, many readers,
// under the history's own lock).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "host/diskstats.h"

namespace collect {

// [newest, previous]; previous is empty until the device has been read twice.
using DiskPair = std::pair<host::DiskStats, std::optional<host::DiskStats>>;
using DiskTable = std::map<std::string, DiskPair, std::less<>>;

class DiskHistory {
 public:
  // Shifts one reading in. A device whose newest sample was read in the same whole
  // second keeps its pair. When the reading's device count differs from the
  // table's, devices missing from the reading are dropped; otherwise (a device
  // swapped for another) none is, and a vanished device keeps its last pair.
  void Update(const std::vector<host::DiskStats>& reading);

  // A copy of the table.
  DiskTable Get() const;

  // Calls fn(table) under the read lock; `fn` must not keep references.
  template <typename Fn>
  void Read(Fn&& fn) const {
    absl::ReaderMutexLock lock(&mu_);
    fn(static_cast<const DiskTable&>(table_));
  }

 private:
  mutable absl::Mutex mu_;  // dsLock
  DiskTable table_ ABSL_GUARDED_BY(mu_);
};

DiskHistory& GetDiskHistory();

// Reads <root>/proc/diskstats in the layout of kernel `release` and shifts it into
// `history`. On error logs ERROR "[func][UpdateDiskStats] collect
// disk stats failed: <error>", leaves the history as it was and returns the error.
absl::Status UpdateDiskStats(DiskHistory& history, std::string_view root,
                             const std::string& release);
// The same on the process-wide history, the host's root and the recorded release.
absl::Status UpdateDiskStats();
// A copy of the process-wide history, for the cache view.
DiskTable GetDiskStats();

// Differences newest minus previous, on unsigned counters.
uint64_t IOReadSectors(const host::DiskStats& n, const host::DiskStats& p);
uint64_t IOWriteSectors(const host::DiskStats& n, const host::DiskStats& p);
uint64_t IOReadRequests(const host::DiskStats& n, const host::DiskStats& p);
uint64_t IOWriteRequests(const host::DiskStats& n, const host::DiskStats& p);
uint64_t IOReadMerged(const host::DiskStats& n, const host::DiskStats& p);
uint64_t IOWriteMerged(const host::DiskStats& n, const host::DiskStats& p);
uint64_t IOMsecTotal(const host::DiskStats& n, const host::DiskStats& p);
// Milliseconds per request over the window (integer division), 0 without requests.
uint64_t IOAwait(const host::DiskStats& n, const host::DiskStats& p);
// Whole milliseconds between the two readings; 0 when the clock went backwards.
uint64_t TS(const host::DiskStats& n, const host::DiskStats& p);

using DiskDeltaFn = uint64_t (*)(const host::DiskStats&, const host::DiskStats&);
// f applied to `device`'s pair; 0 when the device is unknown or read only once.
uint64_t IODelta(const DiskTable& table, std::string_view device, DiskDeltaFn f);

}  // namespace collect
