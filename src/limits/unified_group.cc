#include "limits/unified_group.h"

#include <chrono>
#include <vector>

#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"
#include "core/stderr_log.h"
#include "core/text.h"
#include "limits/cgroup.h"
#include "limits/group_files.h"

namespace limits {
namespace {

// True when a version-1 mount's options ("rw,relatime,cpu,cpuacct") name the cpu or
// the memory controller.
bool CarriesCpuOrMemory(std::string_view options) {
  for (std::string_view o : core::Split(options, ',')) {
    if (o == "cpu" || o == "memory") return true;
  }
  return false;
}

// <mount><group>, without a doubled "/" for the root group.
std::string GroupDir(const std::string& mount, const std::string& group) {
  if (group == "/") return mount;
  return mount + group;
}

absl::StatusOr<std::string> ReadOwnGroup(const std::string& proc_self_cgroup) {
  absl::StatusOr<std::string> text = core::ToString(proc_self_cgroup);
  if (!text.ok()) return text.status();
  return ParseOwnGroup(*text);
}

}  // namespace

std::optional<std::string> UnifiedMountPoint(std::string_view mounts) {
  std::optional<std::string> unified;
  bool v1_controllers = false;
  core::ForEachLine(mounts, [&](std::string_view line) {
    std::vector<std::string_view> f = core::Split(line, ' ');
    if (f.size() < 3) return true;
    if (f[2] == "cgroup" && f.size() >= 4 && CarriesCpuOrMemory(f[3])) v1_controllers = true;
    if (f[2] == "cgroup2" && !unified) unified = std::string(f[1]);
    return true;
  });
  if (v1_controllers) return std::nullopt;
  return unified;
}

absl::StatusOr<std::string> ParseOwnGroup(std::string_view proc_self_cgroup) {
  std::optional<std::string> group;
  core::ForEachLine(proc_self_cgroup, [&](std::string_view line) {
    if (line.substr(0, 3) != "0::") return true;
    group = std::string(core::TrimSpace(line.substr(3)));
    return false;
  });
  if (!group) return absl::NotFoundError("no unified group in /proc/self/cgroup");
  bool climbs = false;
  for (std::string_view piece : core::Split(*group, '/')) climbs = climbs || piece == "..";
  if (group->empty() || (*group)[0] != '/' || climbs) {
    return absl::InvalidArgumentError("unusable group path: " + *group);
  }
  // "/a/b/" and "/a/b" are the same group.
  while (group->size() > 1 && group->back() == '/') group->pop_back();
  return *group;
}

void StartUnifiedGroup(const std::string& mount, const std::string& proc_self_cgroup, int pid,
                       const UnifiedLimits& limits, const GroupWriter& write) {
  absl::StatusOr<std::string> own = ReadOwnGroup(proc_self_cgroup);
  if (!own.ok()) {
    ERROR("[cgroup][StartUnifiedGroup] start cgroup failed,", own.status());
    return;
  }
  const std::string own_dir = GroupDir(mount, *own);
  const std::string child = own_dir + "/" + kUnifiedChild;
  if (absl::Status st = core::MakeDirs(child, 0777); !st.ok()) {
    ERRORF("[cgroup][StartUnifiedGroup] mkdir %s failed,%s", child, st.message());
    return;
  }
  // cgroup.procs moves every thread of the process at once. Single threads cannot
  // go through cgroup.threads here: that only works inside a threaded subtree, and
  // the memory controller does not support threaded groups.
  const std::string pid_text = std::to_string(pid);
  core::PrintStdout("add pid " + pid_text + "\n");
  if (absl::Status st = write(child + "/cgroup.procs", pid_text); !st.ok()) {
    ERROR("[cgroup][StartUnifiedGroup] failed to add process,", st);
    return;
  }
  // Only now is the own group free of processes, which the kernel requires before
  // it hands controllers down to the children.
  std::string controllers;
  if (limits.cpu_quota_us) controllers = "+cpu";
  if (limits.memory_bytes) controllers += controllers.empty() ? "+memory" : " +memory";
  if (controllers.empty()) return;
  absl::Status enabled = write(own_dir + "/cgroup.subtree_control", controllers);
  for (int tries = 1; absl::IsUnavailable(enabled) && tries < kEnableTries; ++tries) {
    if (!core::SleepFor(std::chrono::seconds(1))) return;
    enabled = write(own_dir + "/cgroup.subtree_control", controllers);
  }
  if (!enabled.ok()) {
    ERROR("[cgroup][StartUnifiedGroup] failed to set cgroups cgroup.subtree_control,", enabled);
    return;
  }
  // The two limits are independent: one that cannot be written keeps the other.
  bool all_set = true;
  if (limits.cpu_quota_us) {
    std::string max = std::to_string(*limits.cpu_quota_us) + " " + kCpuPeriod;
    if (absl::Status st = write(child + "/cpu.max", max); !st.ok()) {
      ERROR("[cgroup][StartUnifiedGroup] failed to set cgroups cpu.max,", st);
      all_set = false;
    }
  }
  if (limits.memory_bytes) {
    if (absl::Status st = write(child + "/memory.max", std::to_string(*limits.memory_bytes));
        !st.ok()) {
      ERROR("[cgroup][StartUnifiedGroup] failed to set cgroups memory.max,", st);
      all_set = false;
    }
  }
  if (all_set) INFOF("[cgroup][StartUnifiedGroup] limits set in %s\n", child);
}

std::optional<std::string> UnifiedChildDir(const std::string& mount,
                                           const std::string& proc_self_cgroup) {
  absl::StatusOr<std::string> own = ReadOwnGroup(proc_self_cgroup);
  if (!own.ok()) return std::nullopt;
  return GroupDir(mount, *own) + "/" + kUnifiedChild;
}

}  // namespace limits
