// The memory ceiling of the agent's memory control group.
#include <string>

#include "core/file.h"
#include "core/log.h"
#include "limits/cgroup.h"
#include "limits/group_files.h"

namespace limits {

// Example: 512 MiB on a 16777216 kB host gives 536870912, while a 200000000 kB host, above
// kLargeHostKb, gets 1073741824 whatever is configured.
std::optional<int64_t> MemoryLimitBytes(int32_t memory_mib, uint64_t mem_total_kb) {
  if (memory_mib <= 0) return std::nullopt;
  // Computed in 64 bits, so even the largest int32 MiB value (2147483647 × 1048576) fits.
  const int64_t limit = int64_t{memory_mib} * 1048576;
  if (mem_total_kb == 0) return limit;
  if (mem_total_kb <= kLargeHostKb) {
    INFOF("[cgroup][StartCGroup] Memory <= 1TB, %d, set cgroup limit memory as %d\n", mem_total_kb,
          limit);
    return limit;
  }
  // The fixed ceiling replaces the configured value on large hosts, even a smaller one.
  INFOF("[cgroup][StartCGroup] Memory > 1TB, %d, set cgroup limit memory as 1GB\n", mem_total_kb);
  return int64_t{1073741824};
}

// Failures are only logged, and a failed mkdir skips the write.
void LimitMem(const std::string& dir, int64_t bytes) {
  if (absl::Status st = core::MakeDirs(dir, 0777); !st.ok()) {
    ERRORF("[cgroup][LimitMem] mkdir %s failed,%s", dir, st.message());
    return;
  }
  if (absl::Status st = WriteText(dir + "/memory.limit_in_bytes", std::to_string(bytes));
      !st.ok()) {
    ERROR("[cgroup][LimitMem] failed to set cgroups memory.limit_in_bytes,", st);
  }
}

}  // namespace limits
