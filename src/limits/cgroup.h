// The agent's own resource limits: nice -5 for every thread, and version-1 control
// groups with a CPU quota ("<root>/cpu/telvanor3_agent") and a memory ceiling
// ("<root>/memory/telvanor3_agent"), <root> being the directory that holds the
// first mounted "cgroup" controller. Hosts without a version-1 cpu or memory
// controller but with a "cgroup2" mount get the same limits in a child of the
// agent's own unified group (limits/unified_group.h). A limit of 0 or less in the
// configuration means no limit of that kind. Used only by the main task during
// start-up.
//
// Files written (decimal text, no line end, created with mode 0644, truncated):
//   cpu group:    cpu.cfs_period_us = 100000, cpu.cfs_quota_us = quota, cgroup.procs = pid
//   memory group: memory.limit_in_bytes = bytes, cgroup.procs = pid
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "core/config.h"

namespace limits {

inline constexpr const char* kCpuGroup = "/cpu/telvanor3_agent";
inline constexpr const char* kMemGroup = "/memory/telvanor3_agent";
inline constexpr const char* kCpuPeriod = "100000";
inline constexpr int kAgentNice = -5;
// Hosts above this much memory (kB, 127 GiB) get a fixed 1 GiB ceiling.
inline constexpr uint64_t kLargeHostKb = 133169152;

// What the control-group code takes from the host. The agent uses the defaults;
// tests point `root` at a temp tree and replace the two calls.
struct CGroupHost {
  // /proc/self/mounts and /proc/self/task are read and the groups are written under
  // this directory.
  std::string root = "/";
  std::function<absl::StatusOr<std::string>()> uname_release;  // default: UnameRelease
  // Sets the nice value of one task (thread); default: SetTaskPriority.
  std::function<absl::Status(int tid, int nice)> set_priority;
  int pid = 0;  // default: getpid()
};

// setpriority(PRIO_PROCESS, tid, nice), which on Linux sets the one thread `tid`.
// Errors: NotFound when no such task exists (any more), else the errno text.
absl::Status SetTaskPriority(int tid, int nice);

// Creates `dir` with its parents (mode 0777), then writes the period and the quota.
// Failures are logged; the quota is not written when the period could not be.
void LimitCpu(const std::string& dir, const std::string& period, const std::string& quota);
// Creates `dir` with its parents, then writes the memory limit in bytes.
void LimitMem(const std::string& dir, int64_t bytes);

// The CPU quota in microseconds per 100000 µs period for `limit.cpu` percent of one
// processor: the whole percent (at least 1) times 1000. Nothing for 0 or less (no
// CPU limit).
std::optional<int64_t> CpuQuota(double cpu_percent);
// The memory ceiling in bytes: `limit.memory` MiB, or 1 GiB on hosts with more
// than kLargeHostKb (INFO line either way); `mem_total_kb` 0 (unknown) keeps the
// configured one. Nothing for 0 or less (no memory limit).
std::optional<int64_t> MemoryLimitBytes(int32_t memory_mib, uint64_t mem_total_kb);

class CGroups {
 public:
  explicit CGroups(CGroupHost host = {});

  // Sets the switches from `limit` and records the kernel release; both switches go
  // off on a 2.6 kernel. Writes the outcome to the standard-error log.
  void SetCGroupSwitch(const core::LimitConfig& limit);
  // After a 2-second pause, removes the two group directories a previous run left
  // (only possible when no process is left in them), whatever the switches say; on
  // a unified host, the child group under the agent's own group instead.
  void DeleteCGroupsMountPoint();
  // After a 2-second pause, sets nice -5 on every thread, then applies the
  // switched-on limits and moves the agent into their groups. A switched-on kind
  // whose limit is 0 or less is switched off, nothing is written for it, and a WARN
  // line names the key:
  //   "[cgroup][StartCGroup] limit.cpu is not set, no cpu limit"
  //   "[cgroup][StartCGroup] limit.memory is not set, no memory limit"
  // `mem_total_kb` is the host's memory, 0 when unknown. On a unified host the
  // limits go through StartUnifiedGroup instead of the version-1 groups.
  void StartCGroup(uint64_t mem_total_kb, const core::LimitConfig& limit);

  // Finds the control-group root in <root>/proc/self/mounts. Error "cgroup is not
  // mount" when no version-1 controller is mounted, or the read error.
  absl::Status findCGroupsMountPoint();
  // Prints "add pid <pid>" and writes `pid` into cgroup.procs of the switched-on
  // groups, the CPU group first; a failed CPU move skips the memory group.
  void AddTask(const std::string& pid);
  // Gives every task of <root>/proc/self/task the nice value `nice` through the
  // host seam. Threads inherit the value of the thread that starts them, so the
  // listing is repeated (a bounded number of times) until it shows no task that
  // was not set yet; a task that ended meanwhile is passed over. Logs one line:
  //   INFO "[cgroup][SetPriority] succeed to set nice: <nice>", or
  //   ERROR "[cgroup][SetPriority] set nice error:<error>" with the first error (of
  //   the listing or of a task).
  void SetPriority(int nice);

  bool cpu_switch() const { return cpu_switch_; }
  bool mem_switch() const { return mem_switch_; }
  const std::string& release() const { return release_; }
  // The group directories as the file system sees them (under the root).
  std::string CpuDir() const;
  std::string MemDir() const;

 private:
  std::string UnderRoot(const std::string& path) const;
  // The unified mount point (host namespace) when the unified hierarchy is the
  // one to use; see UnifiedMountPoint.
  std::optional<std::string> UnifiedMount() const;
  void removeFile(const std::string& path);

  // Constant after construction.
  CGroupHost host_;
  // Written and read by the main task only.
  bool cpu_switch_ = false;
  bool mem_switch_ = false;
  std::string release_;
  std::string dir_;  // CGroupDir, in the host's namespace
};

// The agent's instance (real host).
CGroups& GetCGroups();

// Start-up calls on the agent's instance with the configuration in use.
// SetCGroupSwitch also records the release, whose /proc/diskstats layout the disk
// history reads.
void SetCGroupSwitch();
void DeleteCGroupsMountPoint();
void StartCGroup(uint64_t mem_total_kb);

}  // namespace limits
