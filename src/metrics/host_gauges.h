// The gauges the built-in collectors set (exposed as "sys_host_<name>"), and the two
// registrations that decide which of them the exposition shows: the CPU, disk,
// network and load gauges at start, the memory gauges on the first memory pass.
// The soft-interrupt counts and the open-file gauges are set but never registered.
// Safe for concurrent use.
#pragma once

#include "absl/status/status.h"
#include "metrics/gauge.h"
#include "metrics/registry.h"

namespace metrics {

struct HostGauges {
  HostGauges();
  HostGauges(const HostGauges&) = delete;
  HostGauges& operator=(const HostGauges&) = delete;

  // Per CPU line, label "cpu": the unrounded shares.
  GaugeVec cpu_usage, cpu_iowait, cpu_irq, cpu_softirq, cpu_idle, cpu_user, cpu_nice, cpu_system,
      cpu_steal, cpu_guest;
  // Label "cpu" with the value "cpu": CPUs at or above each soft-interrupt share.
  GaugeVec cpu_softirq_higher50, cpu_softirq_higher70, cpu_softirq_higher85, cpu_softirq_higher90;

  // Labels "device", "mount".
  GaugeVec disk_df_free, disk_df_used, disk_df_free_percent, disk_df_used_percent, disk_inodes_free,
      disk_inodes_used, disk_inodes_free_percent, disk_inodes_used_percent;
  // Label "device".
  GaugeVec disk_io_read_requests, disk_io_write_requests, disk_io_util, disk_io_read_bytes,
      disk_io_Write_bytes;

  // Label "iface".
  GaugeVec net_in_bytes, net_out_bytes, net_in_percent, net_out_percent;

  Gauge loadavg1min, loadavg5min, loadavg15min;
  Gauge memory_used, memory_free, memory_used_percent, memory_free_percent;
  Gauge open_file_num_used, open_file_used_percent, open_file_num_max;
};

// The process-wide gauges.
HostGauges& GetHostGauges();

// Registers the CPU, disk, network and load gauges of `g` in `registry`. Called once
// at start, before any collection. Fails when one of them is registered already.
absl::Status RegisterHostGauges(Registry& registry, const HostGauges& g);

// Registers the four memory gauges of `g`; done by the memory collector on its first
// successful pass. Fails when one of them is registered already.
absl::Status RegisterMemoryGauges(Registry& registry, const HostGauges& g);

}  // namespace metrics
