/*
 * Implements the mutex-guarded map from pid to CPU percentage and its process-wide instance.
 * Writers take the exclusive lock and readers a shared one.
 */
#include "collect/process_cpu_table.h"

#include "core/log.h"

namespace collect {

void ProcessCPUMap::Add(int32_t pid, double percent) {
  absl::MutexLock lock(&mu_);
  percents_[pid] = percent;
}

absl::StatusOr<double> ProcessCPUMap::Get(int32_t pid) const {
  {
    absl::ReaderMutexLock lock(&mu_);
    auto it = percents_.find(pid);
    // The reader lock is released before the miss is logged.
    if (it != percents_.end()) return it->second;
  }
  ERROR("[funcs][getProcessStat] Pid is not existed.");
  return absl::NotFoundError("[getProcessStat] GProcessCPUMap no this pid");
}

ProcessCPUMap& GProcessCPUMap() {
  // Never deleted, so the table stays valid during static destruction.
  static auto* table = new ProcessCPUMap();
  return *table;
}

void addProcessStat(int32_t pid, double percent) { GProcessCPUMap().Add(pid, percent); }

absl::StatusOr<double> getProcessStat(int32_t pid) { return GProcessCPUMap().Get(pid); }

}  // namespace collect
