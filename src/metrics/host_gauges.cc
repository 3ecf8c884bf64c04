/*
 * Builds the process-wide set of host gauges and registers chosen groups of them in a Registry.
 * Host names each gauge "sys_host_<name>" through GaugeOpts, and the constructor creates every
 * member, aborting on an invalid name as the gauge constructors check. GetHostGauges builds that
 * set once. RegisterHostGauges and RegisterMemoryGauges each pass a fixed list of members to
 * RegisterAll, which registers them in order; the soft-interrupt count and open-file members are
 * in neither list.
 */
#include "metrics/host_gauges.h"

#include <initializer_list>

namespace metrics {
namespace {

// Fixes namespace "sys" and subsystem "host": Host("cpu_usage", ...) yields the exposed name
// "sys_host_cpu_usage".
GaugeOpts Host(const char* name, const char* help) { return GaugeOpts{"sys", "host", name, help}; }

absl::Status RegisterAll(Registry& registry, std::initializer_list<const Collectable*> items) {
  // Registers in list order and returns the first failure at once: members before it stay
  // registered, and those after it are not tried.
  for (const Collectable* c : items) {
    // Gauges cannot be copied, so the registry can only keep a reference or pointer to each, and
    // the gauges must outlive that use.
    if (absl::Status st = registry.Register(*c); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace

// Every label list is fixed here: "cpu" for the CPU members, "device" and "mount" for disk space
// and inodes, "device" for disk I/O, and "iface" for network; the load, memory and open-file
// members are plain gauges. Each member's name is checked as it is built, so a bad name aborts on
// the first GetHostGauges call.
HostGauges::HostGauges()
    : cpu_usage(Host("cpu_usage", "node cpu usage"), {"cpu"}),
      cpu_iowait(Host("cpu_iowait", "node cpu iowait"), {"cpu"}),
      cpu_irq(Host("cpu_irq", "node cpu irq"), {"cpu"}),
      cpu_softirq(Host("cpu_softirq", "node cpu softirq"), {"cpu"}),
      cpu_idle(Host("cpu_idle", "node cpu idle"), {"cpu"}),
      cpu_user(Host("cpu_user", "node cpu user"), {"cpu"}),
      cpu_nice(Host("cpu_nice", "node cpu nice"), {"cpu"}),
      cpu_system(Host("cpu_system", "node cpu system"), {"cpu"}),
      cpu_steal(Host("cpu_steal", "node cpu steal"), {"cpu"}),
      cpu_guest(Host("cpu_guest", "node cpu guest"), {"cpu"}),
      cpu_softirq_higher50(Host("cpu_softirq_higher50", "node cpu softirq higher 50"), {"cpu"}),
      cpu_softirq_higher70(Host("cpu_softirq_higher70", "node cpu softirq higher 70"), {"cpu"}),
      cpu_softirq_higher85(Host("cpu_softirq_higher85", "node cpu softirq higher 85"), {"cpu"}),
      cpu_softirq_higher90(Host("cpu_softirq_higher90", "node cpu softirq higher 90"), {"cpu"}),
      disk_df_free(Host("disk_df_free", "node disk df free"), {"device", "mount"}),
      disk_df_used(Host("disk_df_used", "node disk df used"), {"device", "mount"}),
      disk_df_free_percent(Host("disk_df_free_percent", "node disk df free percent"),
                           {"device", "mount"}),
      disk_df_used_percent(Host("disk_df_used_percent", "node disk df used percent"),
                           {"device", "mount"}),
      disk_inodes_free(Host("disk_inodes_free", "node disk inodes free"), {"device", "mount"}),
      disk_inodes_used(Host("disk_inodes_used", "node disk inodes used"), {"device", "mount"}),
      disk_inodes_free_percent(Host("disk_inodes_free_percent", "node disk inodes free percent"),
                               {"device", "mount"}),
      disk_inodes_used_percent(Host("disk_inodes_used_percent", "node disk inodes used percent"),
                               {"device", "mount"}),
      disk_io_read_requests(Host("disk_io_read_requests", "node disk read iops"), {"device"}),
      disk_io_write_requests(Host("disk_io_write_requests", "node disk write iops"), {"device"}),
      disk_io_util(Host("disk_io_util", "node disk io util"), {"device"}),
      disk_io_read_bytes(Host("disk_io_read_bytes", "node disk io read bytes"), {"device"}),
      disk_io_Write_bytes(Host("disk_io_Write_bytes", "node disk io write bytes"), {"device"}),
      net_in_bytes(Host("net_in_bytes", "node net in bytes"), {"iface"}),
      net_out_bytes(Host("net_out_bytes", "node net out bytes"), {"iface"}),
      net_in_percent(Host("net_in_percent", "node net in percent"), {"iface"}),
      net_out_percent(Host("net_out_percent", "node net out percent"), {"iface"}),
      loadavg1min(Host("loadavg1min", "node load avg 1 min")),
      loadavg5min(Host("loadavg5min", "node load avg 5 min")),
      loadavg15min(Host("loadavg15min", "node load avg 15 min")),
      memory_used(Host("memory_used", "node memory used")),
      memory_free(Host("memory_free", "node memory free")),
      memory_used_percent(Host("memory_used_percent", "node memory used percent")),
      memory_free_percent(Host("memory_free_percent", "node memory free percent")),
      open_file_num_used(Host("open_file_num_used", "open file number now")),
      open_file_used_percent(Host("open_file_used_percent", "open file number used percent")),
      open_file_num_max(Host("open_file_num_max", "open file number max")) {}

HostGauges& GetHostGauges() {
  // Built once on the first call, even when several threads make that call at once. It is never
  // deleted, so no destructor runs at exit while other threads may still set values.
  static HostGauges* gauges = new HostGauges();  // lives as long as the process
  return *gauges;
}

absl::Status RegisterHostGauges(Registry& registry, const HostGauges& g) {
  // Left out of this list are the four soft-interrupt count vectors, the four memory gauges, which
  // RegisterMemoryGauges adds, and the three open-file gauges.
  return RegisterAll(registry, {&g.cpu_usage,
                                &g.cpu_iowait,
                                &g.cpu_irq,
                                &g.cpu_softirq,
                                &g.cpu_idle,
                                &g.cpu_user,
                                &g.cpu_nice,
                                &g.cpu_system,
                                &g.cpu_steal,
                                &g.cpu_guest,
                                &g.disk_io_read_requests,
                                &g.disk_io_write_requests,
                                &g.disk_io_util,
                                &g.disk_df_free,
                                &g.disk_df_used,
                                &g.disk_df_free_percent,
                                &g.disk_df_used_percent,
                                &g.disk_inodes_free,
                                &g.disk_inodes_used,
                                &g.disk_inodes_free_percent,
                                &g.disk_inodes_used_percent,
                                &g.disk_io_read_bytes,
                                &g.disk_io_Write_bytes,
                                &g.net_in_bytes,
                                &g.net_out_bytes,
                                &g.net_in_percent,
                                &g.net_out_percent,
                                &g.loadavg1min,
                                &g.loadavg5min,
                                &g.loadavg15min});
}

absl::Status RegisterMemoryGauges(Registry& registry, const HostGauges& g) {
  // Kept separate from RegisterHostGauges so the four memory gauges can be registered later than
  // the rest. A failure on one of them leaves the ones before it registered, because RegisterAll
  // stops there.
  return RegisterAll(
      registry, {&g.memory_used, &g.memory_free, &g.memory_used_percent, &g.memory_free_percent});
}

}  // namespace metrics
