#include "collect/disk_history.h"

#include <chrono>
#include <unordered_set>

#include "core/log.h"
#include "host/root.h"
#include "limits/kernel_release.h"

namespace collect {
namespace {

int64_t UnixSeconds(core::SystemTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

void DiskHistory::Update(const std::vector<host::DiskStats>& reading) {
  absl::MutexLock lock(&mu_);
  const size_t held_before = table_.size();
  for (const host::DiskStats& r : reading) {
    auto it = table_.find(r.Device);
    if (it == table_.end()) {
      table_.emplace(r.Device, DiskPair{r, std::nullopt});
      continue;
    }
    if (UnixSeconds(it->second.first.TS) == UnixSeconds(r.TS)) continue;
    it->second.second = std::move(it->second.first);
    it->second.first = r;
  }
  if (reading.size() != held_before) {
    std::unordered_set<std::string_view> present;
    for (const host::DiskStats& r : reading) present.insert(r.Device);
    for (auto it = table_.begin(); it != table_.end();) {
      it = present.count(it->first) ? std::next(it) : table_.erase(it);
    }
  }
}

DiskTable DiskHistory::Get() const {
  absl::ReaderMutexLock lock(&mu_);
  return table_;
}

DiskHistory& GetDiskHistory() {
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
  history.Update(*reading);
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
  if (it == table.end() || !it->second.second.has_value()) return 0;
  return f(it->second.first, *it->second.second);
}

}  // namespace collect
