// The disk I/O history: per device, the newest and the previous reading of
// /proc/diskstats, refreshed every second by the history loop and read by the I/O
// collector and the cache view. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "collect/pair_history.h"
#include "host/diskstats.h"

namespace collect {

struct DiskReadings {
  using Reading = host::DiskStats;
  static std::string_view Name(const host::DiskStats& d) { return d.Device; }
  // A device read again within the same whole second (Unix seconds) keeps its pair.
  static bool Stands(const host::DiskStats& held, const host::DiskStats& next);
};

// Devices absent from a reading (removed, or no longer fitting the reading rules)
// are dropped from the table.
using DiskHistory = PairHistory<DiskReadings>;
using DiskPair = DiskHistory::Pair;
using DiskTable = DiskHistory::Table;

DiskHistory& GetDiskHistory();

// Reads <root>/proc/diskstats in the layout of kernel `release` and shifts it into
// `history`. On error logs ERROR "[func][UpdateDiskStats] collect disk stats
// failed: <error>", leaves the history as it was and returns the error.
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
