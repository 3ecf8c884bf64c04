// The per-process CPU table: process id -> CPU percentage, filled by the two CPU
// history loops and read by the watched-process collector and the agent's self
// metrics. An entry is overwritten when its process is measured again and is never
// removed. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"

namespace collect {

class ProcessCPUMap {
 public:
  void Add(int32_t pid, double percent) ABSL_LOCKS_EXCLUDED(mu_);
  // The stored percentage. When none is stored logs ERROR "[funcs][getProcessStat]
  // Pid is not existed." and gives the error "[getProcessStat] GProcessCPUMap no
  // this pid".
  absl::StatusOr<double> Get(int32_t pid) const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  mutable absl::Mutex mu_;
  std::map<int32_t, double> percents_ ABSL_GUARDED_BY(mu_);
};

// The process-wide table.
ProcessCPUMap& GProcessCPUMap();

// Add and Get on the process-wide table.
void addProcessStat(int32_t pid, double percent);
absl::StatusOr<double> getProcessStat(int32_t pid);

}  // namespace collect
