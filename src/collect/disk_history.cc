/*
 * Keeps a per-device pair of /proc/diskstats readings and derives I/O deltas from them.
 * UpdateDiskStats reads the file and shifts the result into a PairHistory. Stands decides from the
 * timestamps whether a new reading leaves a device's pair as it is. The delta helpers subtract the
 * previous reading from the newest, and IODelta looks up one device in a table copy and applies a
 * chosen helper to its pair.
 */
#include "collect/disk_history.h"

#include <chrono>

#include "core/log.h"
#include "host/root.h"
#include "limits/kernel_release.h"

namespace collect {
namespace {

int64_t UnixSeconds(core::SystemTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

bool DiskReadings::Stands(const host::DiskStats& held, const host::DiskStats& next) {
  // Readings at 10.2 s and 10.9 s share second 10 and count as the same; 10.9 s and 11.1 s do not.
  return UnixSeconds(held.TS) == UnixSeconds(next.TS);
}

DiskHistory& GetDiskHistory() {
  // Never deleted, so no destructor runs at exit.
  static DiskHistory* history = new DiskHistory();  // lives as long as the process
  return *history;
}

absl::Status UpdateDiskStats(DiskHistory& history, std::string_view root,
                             const std::string& release) {
  absl::StatusOr<std::vector<host::DiskStats>> reading = host::ListDiskStats(root, release);
  if (!reading.ok()) {
    ERROR("[func][UpdateDiskStats] collect disk stats failed:", reading.status());
    return reading.status();
  }
  // The history changes only on a successful read.
  history.Update(*std::move(reading));
  return absl::OkStatus();
}

absl::Status UpdateDiskStats() {
  return UpdateDiskStats(GetDiskHistory(), host::kDefaultRoot, limits::ReleaseVersion());
}

DiskTable GetDiskStats() { return GetDiskHistory().Get(); }

uint64_t IOReadSectors(const host::DiskStats& n, const host::DiskStats& p) {
  return n.ReadSectors - p.ReadSectors;
}
uint64_t IOWriteSectors(const host::DiskStats& n, const host::DiskStats& p) {
  return n.WriteSectors - p.WriteSectors;
}
uint64_t IOReadRequests(const host::DiskStats& n, const host::DiskStats& p) {
  return n.ReadRequests - p.ReadRequests;
}
uint64_t IOWriteRequests(const host::DiskStats& n, const host::DiskStats& p) {
  return n.WriteRequests - p.WriteRequests;
}
uint64_t IOReadMerged(const host::DiskStats& n, const host::DiskStats& p) {
  return n.ReadMerged - p.ReadMerged;
}
uint64_t IOWriteMerged(const host::DiskStats& n, const host::DiskStats& p) {
  return n.WriteMerged - p.WriteMerged;
}
uint64_t IOMsecTotal(const host::DiskStats& n, const host::DiskStats& p) {
  return n.MsecTotal - p.MsecTotal;
}

uint64_t IOAwait(const host::DiskStats& n, const host::DiskStats& p) {
  const uint64_t requests = IOReadRequests(n, p) + IOWriteRequests(n, p);
  if (requests == 0) return 0;
  // Integer division rounds down: 30 + 10 ms over 4 requests gives 10, and 3 ms over 2 requests
  // gives 1.
  return ((n.MsecRead - p.MsecRead) + (n.MsecWrite - p.MsecWrite)) / requests;
}

uint64_t TS(const host::DiskStats& n, const host::DiskStats& p) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(n.TS - p.TS).count();
  // A wall clock set back between two readings gives no window rather than a huge
  // one.
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

uint64_t IODelta(const DiskTable& table, std::string_view device, DiskDeltaFn f) {
  auto it = table.find(device);
  // A device read only once has no previous reading yet.
  if (it == table.end() || !it->second.second.has_value()) return 0;
  return f(it->second.first, *it->second.second);
}

}  // namespace collect
