// The CPU quota of the agent's cpu control group.
#include <cmath>

#include "core/file.h"
#include "core/log.h"
#include "limits/cgroup.h"
#include "limits/group_files.h"

namespace limits {

std::optional<int64_t> CpuQuota(double cpu_percent) {
  if (!(cpu_percent > 0)) return std::nullopt;
  // Whole percent of one processor, at least 1; bounded so that the product stays
  // in range whatever the configuration holds.
  double whole = std::trunc(cpu_percent);
  int64_t n = 1;
  if (whole >= 1) n = whole < 1e12 ? static_cast<int64_t>(whole) : int64_t{1000000000000};
  return n * 100000 / 100;
}

void LimitCpu(const std::string& dir, const std::string& period, const std::string& quota) {
  if (absl::Status st = core::MakeDirs(dir, 0777); !st.ok()) {
    ERRORF("[cgroup][LimitCpu] mkdir %s failed,%s", dir, st.message());
    return;
  }
  // The period goes first: the kernel checks a new quota against the period in use.
  if (absl::Status st = WriteText(dir + "/cpu.cfs_period_us", period); !st.ok()) {
    ERROR("[cgroup][LimitCpu] failed to set cgroups cpu.cfs_period_us,", st);
    return;
  }
  if (absl::Status st = WriteText(dir + "/cpu.cfs_quota_us", quota); !st.ok()) {
    ERROR("[cgroup][LimitCpu] failed to set cgroups cpu.cfs_quota_us,", st);
  }
}

}  // namespace limits
