// The capacity collector: space and inode use of the admitted mounted file systems.
// Runs in its group's task and shares no state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "collect/collector.h"
#include "collect/mount_points.h"
#include "host/statfs.h"
#include "metrics/host_gauges.h"

namespace collect {

struct DeviceUsage {
  std::string MountDevice;
  std::string MountPoint;
  uint64_t BlocksAll = 0;        // bytes
  uint64_t BlocksUsed = 0;       // bytes
  uint64_t BlocksFree = 0;       // bytes available to unprivileged users
  double BlocksUsedPercent = 0;  // of used + available
  double BlocksFreePercent = 0;
  uint64_t InodesAll = 0;
  uint64_t InodesUsed = 0;
  uint64_t InodesFree = 0;
  double InodesUsedPercent = 0;
  double InodesFreePercent = 0;
  double ReadOnly = 0;
};

// The capacity of one file system from its statfs figures. A file system without
// blocks (or with nothing used nor available) counts as 100 % used; one without
// inodes as 100 % of inodes used.
DeviceUsage DeviceUsageOf(const std::string& device, const std::string& mount_point,
                          const std::string& read_only, const host::FsStats& fs);

using StatFsFn = std::function<absl::StatusOr<host::FsStats>(const std::string& path)>;

// statfs on the mount point, then DeviceUsageOf. Error: the statfs error.
absl::StatusOr<DeviceUsage> BuildDeviceUsage(const std::string& device,
                                             const std::string& mount_point,
                                             const std::string& read_only, const StatFsFn& statfs);

// The samples of every admitted file system under `root` (tag
// "device=<device>,mount=<mount point>"): five block samples, then four inode
// samples and the eight capacity gauges only for file systems that have inodes.
// Nothing when /proc/mounts cannot be read or no file system produced a sample.
Samples DfMetricsAt(std::string_view root, const core::FileSysConfig& config,
                    const StatFsFn& statfs, metrics::HostGauges& gauges);
Samples DfMetrics();

}  // namespace collect
