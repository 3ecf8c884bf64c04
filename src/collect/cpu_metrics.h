// The CPU collector: per CPU line, the shares of time spent in each state over the
// window between the two newest readings of the CPU history, plus the number of
// CPUs whose soft-interrupt share reached 50, 70, 85 and 90 percent. Runs in the CPU
// group's task; reads the history under its read lock.
#pragma once

#include "collect/collector.h"
#include "collect/cpu_history.h"
#include "host/proc_stat.h"
#include "metrics/host_gauges.h"

namespace collect {

// The ten shares of one CPU between `now` and `before`, in percent of the ticks
// that passed (dT). Differences are taken on unsigned counters; dT 0 gives NaN.
struct CpuShares {
  double usage, idle, iowait, irq, softirq, user, nice, system, steal, guest;
};
CpuShares ComputeCpuShares(const host::CpuUsage& now, const host::CpuUsage& before);

// The samples of one pass over `history`, setting `gauges`: an empty list before
// two readings exist; otherwise ten samples per CPU label (tag "cpu=<label>")
// followed by the four soft-interrupt counts. A label whose shares include NaN is
// logged and left out; a CPU that came online after the older reading is left out
// until both readings hold it; a label with a counter lower than in the older
// reading (iowait aside, which gives a share of 0 with a WARN line) is left out of
// this pass with a DEBUG line.
std::vector<metrics::MetricValue> CpuMetricsOf(const CpuHistory& history,
                                               metrics::HostGauges& gauges);

// The collector of the CPU group: CpuMetricsOf on the process-wide history and
// gauges.
Samples CpuMetrics();

}  // namespace collect
