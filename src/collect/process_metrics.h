// The watched-process collector of group 1: per watched name a liveness sample, and
// six samples per matching process (open files, elapsed time, CPU share, memory
// share, resident bytes, liveness), tagged through the name's history record. Also
// the process-liveness gauge vector "process_alive" (labels "process", "pid").
// The collector runs only in the task of group 1.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "collect/collector.h"
#include "collect/proc_history.h"
#include "collect/process_cpu_table.h"
#include "collect/watched.h"
#include "metrics/gauge.h"
#include "metrics/registry.h"

namespace collect {

// The process-wide liveness gauges (exposed as "sys_host_process_alive").
metrics::GaugeVec& ProcessAliveGauge();

// Registers ProcessAliveGauge() in `registry`; main calls it once at start, before
// collection. Fails when it is registered already.
absl::Status RegisterProcessGauges(metrics::Registry& registry);

// What one pass reads and writes besides the host: the watched list, the history
// table, the CPU table, the liveness gauges. Borrowed for the call.
struct ProcessMetricsEnv {
  std::string_view root;
  const MonitorProcessList& watched;
  ProcessDataTable& history;
  const ProcessCPUMap& cpu;
  metrics::GaugeVec& alive;
};

// One pass over `env.watched`. An empty list when the processes cannot be listed
// (logged at ERROR); never nothing.
Samples ProcessMetricsSafeWith(const ProcessMetricsEnv& env);
// One pass on the host with the process-wide state and the current watched list.
Samples ProcessMetricsSafe();

}  // namespace collect
