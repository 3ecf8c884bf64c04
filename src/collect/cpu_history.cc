/*
 * Keeps the two newest /proc/stat readings behind a reader-writer mutex. Update shifts a reading
 * in under the write lock, while Prepared, Get and Read take the read lock. UpdateCpuStat reads
 * the file and feeds the result in. The free functions work on a single history that is allocated
 * once and never freed.
 */
#include "collect/cpu_history.h"

#include "core/log.h"
#include "host/root.h"

namespace collect {

void CpuHistory::Update(host::ProcStat reading) {
  absl::MutexLock lock(&mu_);
  // Until two entries exist, readings are shifted in unchanged.
  if (entries_[0].has_value() && entries_[1].has_value()) {
    auto& newest = entries_[0]->Cpus;
    auto& previous = entries_[1]->Cpus;
    for (auto& [label, usage] : reading.Cpus) {
      auto n = newest.find(label);
      auto p = previous.find(label);
      if (n == newest.end() || p == previous.end()) continue;
      // For example, if cpu0's Total is 500 in both the reading and the newest entry, the reading
      // takes the newest entry's values and the newest entry takes the previous entry's. After the
      // shift, the pair for cpu0 is still the last window in which its counters moved.
      if (usage.Total != n->second.Total) continue;
      // Stalled: after the shift below the pair is (entry 0, entry 1) again.
      usage = n->second;
      n->second = p->second;
    }
  }
  // The oldest entry is dropped: the newest moves to slot 1 and the reading becomes slot 0.
  entries_[1] = std::move(entries_[0]);
  entries_[0] = std::move(reading);
}

bool CpuHistory::Prepared() const {
  absl::ReaderMutexLock lock(&mu_);
  return entries_[1].has_value();
}

std::pair<std::optional<host::ProcStat>, std::optional<host::ProcStat>> CpuHistory::Get() const {
  absl::ReaderMutexLock lock(&mu_);
  return {entries_[0], entries_[1]};
}

CpuHistory& GetCpuHistory() {
  static CpuHistory* history = new CpuHistory();  // lives as long as the process
  return *history;
}

absl::Status UpdateCpuStat(CpuHistory& history, std::string_view root) {
  absl::StatusOr<host::ProcStat> reading = host::CurrentProcStat(root);
  if (!reading.ok()) {
    ERROR("[funcs][CurrentProcStat] read /proc/stat failed:", reading.status());
    return reading.status();
  }
  history.Update(*std::move(reading));
  return absl::OkStatus();
}

absl::Status UpdateCpuStat() { return UpdateCpuStat(GetCpuHistory(), host::kDefaultRoot); }

bool CpuPrepared() { return GetCpuHistory().Prepared(); }

std::pair<std::optional<host::ProcStat>, std::optional<host::ProcStat>> GetProcStats() {
  return GetCpuHistory().Get();
}

}  // namespace collect
