/*
 * Applies the agent's own CPU and memory limits at start-up through one process-wide CGroups
 * instance, which the free functions at the end reach. SetCGroupSwitch must run first: the
 * switches start off, so without it StartCGroup only pauses and sets the nice value. StartCGroup
 * uses a unified mount when UnifiedMount finds one. Otherwise it finds the version-1 root in the
 * mounts table, writes the limit files and then moves the pid in. DeleteCGroupsMountPoint makes
 * the same unified-or-version-1 choice to remove the groups a previous run left.
 */
#include "limits/cgroup.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"
#include "core/stderr_log.h"
#include "core/text.h"
#include "host/root.h"
#include "limits/group_files.h"
#include "limits/kernel_release.h"
#include "limits/unified_group.h"

namespace limits {
namespace {

// StartCGroup and DeleteCGroupsMountPoint both wait this long first, and return without acting
// when SleepFor reports false.
constexpr auto kStartPause = std::chrono::seconds(2);

}  // namespace

// An empty std::function or a pid of 0 means the real host, so a default CGroupHost works as it
// is.
CGroups::CGroups(CGroupHost host) : host_(std::move(host)) {
  if (!host_.uname_release) host_.uname_release = UnameRelease;
  if (!host_.set_priority) host_.set_priority = SetTaskPriority;
  if (host_.pid == 0) host_.pid = static_cast<int>(::getpid());
}

std::string CGroups::UnderRoot(const std::string& path) const {
  return host::HostPath(host_.root, path);
}

// dir_ stays empty until findCGroupsMountPoint succeeds, and the callers here run that just before
// using these.
std::string CGroups::CpuDir() const { return UnderRoot(dir_ + kCpuGroup); }
std::string CGroups::MemDir() const { return UnderRoot(dir_ + kMemGroup); }

void CGroups::SetCGroupSwitch(const core::LimitConfig& limit) {
  cpu_switch_ = !limit.cpu_disable;
  mem_switch_ = !limit.memory_disable;
  // On a uname failure the configured switches stay as they are and release_ is left unchanged.
  absl::StatusOr<std::string> release = host_.uname_release();
  if (!release.ok()) {
    ERRORF("[cgroup][SetCGroupSwitch] Get uname info error: %v\n", release.status());
    return;
  }
  release_ = *release;
  // For example "2.6.32-754.el6" turns both kinds off and "3.10.0" leaves them as configured; a
  // release shorter than three characters simply compares unequal.
  if (release_.substr(0, 3) == "2.6") {
    cpu_switch_ = false;
    mem_switch_ = false;
    SLOGF("[cgroup][SetCGroupSwitch] cgroup is off, release version: %s\n", release_);
  } else {
    SLOGF("[cgroup][SetCGroupSwitch] cgroup is on, release version: %s\n", release_);
  }
}

absl::Status CGroups::findCGroupsMountPoint() {
  absl::StatusOr<std::string> text = core::ToString(UnderRoot("/proc/self/mounts"));
  if (!text.ok()) {
    ERROR("[cgroup][findCGroupsMountPoint] read /proc/self/mounts failed:", text.status());
    return text.status();
  }
  bool found = false;
  core::ForEachLine(*text, [&](std::string_view line) {
    // A line reads like "cgroup /sys/fs/cgroup/cpu,cpuacct cgroup rw,... 0 0": field 1 is the
    // mount point, field 2 the file-system type, and the first matching line wins.
    std::vector<std::string_view> f = core::Split(line, ' ');
    if (f.size() < 3 || f[2] != "cgroup") return true;
    // The controller is mounted at <dir>/<controller>; the groups go under <dir>.
    // A mount point without "/" cannot come from the kernel; it decides nothing.
    size_t slash = f[1].rfind('/');
    if (slash == std::string_view::npos) return true;
    // For example "/sys/fs/cgroup/cpu,cpuacct" gives dir_ "/sys/fs/cgroup".
    dir_ = std::string(f[1].substr(0, slash));
    found = true;
    return false;
  });
  if (!found) return absl::NotFoundError("cgroup is not mount");
  return absl::OkStatus();
}

std::optional<std::string> CGroups::UnifiedMount() const {
  // A read failure is reported by the version-1 search that follows.
  absl::StatusOr<std::string> text = core::ToString(UnderRoot("/proc/self/mounts"));
  if (!text.ok()) return std::nullopt;
  // Gives the first cgroup2 mount point, but only when no version-1 mount carries the cpu or
  // memory controller.
  return UnifiedMountPoint(*text);
}

void CGroups::removeFile(const std::string& path) {
  // A missing directory is not an error, and a failed removal is reported to the log and to
  // standard output without a retry.
  if (!core::IsExist(path)) return;
  // remove() deletes an empty directory too; a group directory counts as empty
  // once no process is left in it.
  if (std::remove(path.c_str()) != 0) {
    std::string err = core::Sprintf("remove %s: %s", path, std::strerror(errno));
    ERRORF("[cgroup][removeFile]  remove file err: %v\n", err);
    core::PrintStdout(core::Sprintf("[cgroup] remove file err: %v\n", err));
    return;
  }
  SLOGF("[cgroup][removeFile] remove file: %s\n", path);
}

void CGroups::DeleteCGroupsMountPoint() {
  if (!core::SleepFor(kStartPause)) return;
  if (std::optional<std::string> unified = UnifiedMount()) {
    // The mount point is already mapped under the root, so the child path needs no further
    // mapping; when the own group cannot be read, nothing is removed.
    std::optional<std::string> child =
        UnifiedChildDir(UnderRoot(*unified), UnderRoot("/proc/self/cgroup"));
    if (child) removeFile(*child);
    return;
  }
  if (absl::Status st = findCGroupsMountPoint(); !st.ok()) {
    ERROR("[cgroup][deleteCGroupsMountPoint] start cgroup failed,", st);
    return;
  }
  removeFile(CpuDir());
  removeFile(MemDir());
}

void CGroups::StartCGroup(uint64_t mem_total_kb, const core::LimitConfig& limit) {
  if (!core::SleepFor(kStartPause)) return;
  SetPriority(kAgentNice);
  // A limit of 0 or less (or no limit section) is no limit, not the smallest one.
  if (cpu_switch_ && !(limit.cpu > 0)) {
    WARN("[cgroup][StartCGroup] limit.cpu is not set, no cpu limit");
    cpu_switch_ = false;
  }
  if (mem_switch_ && limit.memory <= 0) {
    WARN("[cgroup][StartCGroup] limit.memory is not set, no memory limit");
    mem_switch_ = false;
  }
  if (!cpu_switch_ && !mem_switch_) return;
  if (std::optional<std::string> unified = UnifiedMount()) {
    // A kind that is switched off leaves its field empty, so StartUnifiedGroup neither enables nor
    // writes that controller.
    UnifiedLimits limits;
    if (cpu_switch_) limits.cpu_quota_us = CpuQuota(limit.cpu);
    if (mem_switch_) limits.memory_bytes = MemoryLimitBytes(limit.memory, mem_total_kb);
    StartUnifiedGroup(UnderRoot(*unified), UnderRoot("/proc/self/cgroup"), host_.pid, limits);
    return;
  }
  if (absl::Status st = findCGroupsMountPoint(); !st.ok()) {
    ERROR("[cgroup][StartCGroup] start cgroup failed,", st);
    return;
  }
  // A kind still switched on has a positive limit, which always gives a value.
  if (cpu_switch_) LimitCpu(CpuDir(), kCpuPeriod, std::to_string(*CpuQuota(limit.cpu)));
  // For example, 512 MiB on a 16777216 kB host gives 536870912 bytes.
  if (mem_switch_) LimitMem(MemDir(), *MemoryLimitBytes(limit.memory, mem_total_kb));
  // The pid moves in only after the limit files have been written.
  AddTask(std::to_string(host_.pid));
}

void CGroups::AddTask(const std::string& pid) {
  core::PrintStdout("add pid " + pid + "\n");
  if (cpu_switch_) {
    // Writing to cgroup.procs moves the whole process, every thread included.
    if (absl::Status st = WriteText(CpuDir() + "/cgroup.procs", pid); !st.ok()) {
      ERROR("[cgroup][AddTask] failed to add cpu tasks,", st);
      return;
    }
  }
  if (mem_switch_) {
    if (absl::Status st = WriteText(MemDir() + "/cgroup.procs", pid); !st.ok()) {
      ERROR("[cgroup][AddTask] failed to add memory tasks,", st);
    }
  }
}

CGroups& GetCGroups() {
  // Never destroyed, so it stays usable during static destruction at exit; the function-local
  // static is initialised once, even when the first calls run concurrently.
  static CGroups* groups = new CGroups();  // lives as long as the process
  return *groups;
}

void SetCGroupSwitch() {
  GetCGroups().SetCGroupSwitch(core::Config()->limit);
  // Recorded even after a failed uname; in that case it is the earlier release_, which is empty on
  // the first call.
  SetReleaseVersion(GetCGroups().release());
}

void DeleteCGroupsMountPoint() { GetCGroups().DeleteCGroupsMountPoint(); }

void StartCGroup(uint64_t mem_total_kb) {
  GetCGroups().StartCGroup(mem_total_kb, core::Config()->limit);
}

}  // namespace limits
