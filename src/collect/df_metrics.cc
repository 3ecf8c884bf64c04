/*
 * Measures the space and inode use of mounted file systems. DfMetricsAt lists the mounts admitted
 * by the configured filters, and BuildDeviceUsage calls the injected statfs on each one.
 * DeviceUsageOf then turns the block and inode counts into bytes and percentages. Results become
 * samples tagged by device and mount, and gauges are set for file systems that have inodes. statfs
 * is passed in as a parameter, so it can be replaced; DfMetrics binds the host root and the real
 * call.
 */
#include "collect/df_metrics.h"

#include "core/log.h"
#include "host/number.h"
#include "host/root.h"
#include "metrics/metric_overview.h"

namespace collect {

DeviceUsage DeviceUsageOf(const std::string& device, const std::string& mount_point,
                          const std::string& read_only, const host::FsStats& fs) {
  DeviceUsage u;
  u.MountDevice = device;
  u.MountPoint = mount_point;
  // Block counts are in fragment-size units, so 1000 blocks with Frsize 4096 give 4096000 bytes.
  u.BlocksAll = fs.Blocks * fs.Frsize;
  u.BlocksUsed = (fs.Blocks - fs.Bfree) * fs.Frsize;
  u.BlocksFree = fs.Bavail * fs.Frsize;
  // Used share of what users can have (used + available), as df shows it; the
  // blocks reserved for root count in neither.
  const double used = static_cast<double>(fs.Blocks - fs.Bfree);
  const double room = used + static_cast<double>(fs.Bavail);
  // Blocks 1000, Bfree 300 and Bavail 250 give used 700 and room 950, so 73.7 percent. That is
  // above the 70 of used over Blocks, because the 50 reserved blocks are left out.
  u.BlocksUsedPercent = fs.Blocks == 0 || room == 0 ? 100 : 100 * used / room;
  u.BlocksFreePercent = 100 - u.BlocksUsedPercent;
  u.InodesAll = fs.Files;
  u.InodesFree = fs.Ffree;
  u.InodesUsed = fs.Files - fs.Ffree;
  u.InodesUsedPercent =
      fs.Files == 0 ? 100 : 100 * static_cast<double>(u.InodesUsed) / static_cast<double>(fs.Files);
  u.InodesFreePercent = 100 - u.InodesUsedPercent;
  // The read-only flag arrives as text; text that does not parse counts as 0.
  u.ReadOnly = host::ParseFloat(read_only).value_or(0);
  return u;
}

absl::StatusOr<DeviceUsage> BuildDeviceUsage(const std::string& device,
                                             const std::string& mount_point,
                                             const std::string& read_only, const StatFsFn& statfs) {
  absl::StatusOr<host::FsStats> fs = statfs(mount_point);
  if (!fs.ok()) return fs.status();
  return DeviceUsageOf(device, mount_point, read_only, *fs);
}

Samples DfMetricsAt(std::string_view root, const core::FileSysConfig& config,
                    const StatFsFn& statfs, metrics::HostGauges& g) {
  absl::StatusOr<std::vector<MountEntry>> mounts =
      ListMountPoint(root, MountFilters::FromConfig(config));
  if (!mounts.ok()) {
    ERROR("[funcs][DfMetrics] get disk mount point failed:", mounts.status());
    // Returning nothing, rather than an empty list, makes RunPass log this pass at ERROR.
    return std::nullopt;
  }
  std::vector<metrics::MetricValue> out;
  for (const MountEntry& e : *mounts) {
    absl::StatusOr<DeviceUsage> u = BuildDeviceUsage(e.device, e.mount_point, e.read_only, statfs);
    if (!u.ok()) {
      ERROR("[funcs][DfMetrics] collect disk capacity failed:", u.status(), e.device,
            e.mount_point);
      continue;
    }
    // Such mounts produce no samples and no gauges.
    if (u->BlocksAll == 0) continue;  // pseudo file systems have no capacity
    const std::vector<std::string> tags{"device=" + e.device + ",mount=" + e.mount_point};
    auto add = [&](const char* name, double v) {
      out.push_back(metrics::NewMetricValue(name, metrics::kGauge, tags, v));
    };
    add("sys.host.disk.df.used", static_cast<double>(u->BlocksUsed));
    add("sys.host.disk.df.free", static_cast<double>(u->BlocksFree));
    add("sys.host.disk.df.used.percent", u->BlocksUsedPercent);
    add("sys.host.disk.df.free.percent", u->BlocksFreePercent);
    add("sys.host.disk.fs.ro", u->ReadOnly);
    // This continue also skips all eight gauges, the block ones included, though the block samples
    // were already added.
    if (u->InodesAll == 0) continue;  // e.g. btrfs, vfat: no inode figures, no gauges
    add("sys.host.disk.inodes.used", static_cast<double>(u->InodesUsed));
    add("sys.host.disk.inodes.free", static_cast<double>(u->InodesFree));
    add("sys.host.disk.inodes.used.percent", u->InodesUsedPercent);
    add("sys.host.disk.inodes.free.percent", u->InodesFreePercent);
    const std::string_view dev = e.device, mnt = e.mount_point;
    g.disk_df_free.Set({dev, mnt}, static_cast<double>(u->BlocksFree));
    g.disk_df_used.Set({dev, mnt}, static_cast<double>(u->BlocksUsed));
    g.disk_df_free_percent.Set({dev, mnt}, u->BlocksFreePercent);
    g.disk_df_used_percent.Set({dev, mnt}, u->BlocksUsedPercent);
    g.disk_inodes_free.Set({dev, mnt}, static_cast<double>(u->InodesFree));
    g.disk_inodes_used.Set({dev, mnt}, static_cast<double>(u->InodesUsed));
    g.disk_inodes_free_percent.Set({dev, mnt}, u->InodesFreePercent);
    g.disk_inodes_used_percent.Set({dev, mnt}, u->InodesUsedPercent);
  }
  // Nothing at all when no file system produced a sample, e.g. when every statfs failed.
  if (out.empty()) return std::nullopt;
  return out;
}

Samples DfMetrics() {
  return DfMetricsAt(host::kDefaultRoot, core::Config()->collector.filesys, host::StatFs,
                     metrics::GetHostGauges());
}

}  // namespace collect
