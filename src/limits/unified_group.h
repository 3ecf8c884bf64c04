// Version-2 (unified) control groups for the agent's own limits, used on hosts that
// mount no version-1 cpu or memory controller but do mount "cgroup2". Used only by
// the main task during start-up, through CGroups.
//
// The agent lives in one group of the unified tree (its systemd service group when
// started by the unit, which delegates that subtree to it). Because a group with
// enabled controllers may hold no processes of its own, the limits go into a child
// group "telvanor3_agent" and the agent moves there first:
//   1. mkdir  <mount><own>/telvanor3_agent
//   2. write  <pid>                        to child/cgroup.procs
//   3. write  "+cpu +memory" (the kinds on) to <mount><own>/cgroup.subtree_control
//   4. write  "<quota> 100000"             to child/cpu.max
//      write  <bytes>                      to child/memory.max
// A failed step logs an ERROR line and ends the sequence; the agent goes on
// without the limits.
//
// /proc/self/cgroup on a unified host holds one line "0::<own group>"; hybrid hosts
// add numbered version-1 lines ("4:memory:/user.slice").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "limits/group_files.h"

namespace limits {

inline constexpr const char* kUnifiedChild = "telvanor3_agent";

// The mount point of the unified hierarchy in a /proc/self/mounts text, when the
// unified hierarchy is the one to use: a "cgroup2" mount exists and no version-1
// ("cgroup") mount carries the cpu or memory controller. Nothing otherwise, also on
// hybrid hosts, where the version-1 controllers hold the limits.
std::optional<std::string> UnifiedMountPoint(std::string_view mounts);

// The agent's own unified group ("/" or "/system.slice/x.service") from a
// /proc/self/cgroup text. Errors: "no unified group in /proc/self/cgroup" when the
// "0::" line is missing; "unusable group path: <path>" for a path that is not
// absolute or climbs with "..", as a process outside its cgroup namespace sees it.
absl::StatusOr<std::string> ParseOwnGroup(std::string_view proc_self_cgroup);

// The limits to write; a kind without a value is not limited.
struct UnifiedLimits {
  std::optional<int64_t> cpu_quota_us;  // per 100000 µs
  std::optional<int64_t> memory_bytes;
};

// Writes one group file; WriteText, or a test's stand-in.
using GroupWriter = std::function<absl::Status(const std::string& path, std::string_view text)>;

// Runs the sequence above. `mount` and `proc_self_cgroup` are paths as the file
// system sees them (under the host root); `pid` is the agent's process id. Every
// failure is logged; the files written are those of the steps that succeeded.
// Step 3 is refused (Unavailable) while the own group still holds processes: the
// agent's children started before the move (a tool run by a collector, a plugin)
// stay there until they end, while new ones start in the child. It is tried up to
// kEnableTries times, one second apart, before the ERROR line.
inline constexpr int kEnableTries = 10;
void StartUnifiedGroup(const std::string& mount, const std::string& proc_self_cgroup, int pid,
                       const UnifiedLimits& limits, const GroupWriter& write = WriteText);

// The child group directory of an earlier run under the agent's own group, when it
// can be found (for removal at start); nothing when /proc/self/cgroup is unreadable
// or unusable.
std::optional<std::string> UnifiedChildDir(const std::string& mount,
                                           const std::string& proc_self_cgroup);

}  // namespace limits
