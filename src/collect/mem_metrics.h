// The memory collector of the memory group. Its four gauges enter the registry on
// its first successful pass, so the exposition shows them only from then on.
#pragma once

#include <string_view>

#include "collect/collector.h"
#include "host/meminfo.h"
#include "metrics/host_gauges.h"
#include "metrics/registry.h"

namespace collect {

// The figures the collector reports, from one reading of /proc/meminfo.
struct MemFigures {
  uint64_t used = 0;  // kB
  uint64_t free = 0;  // kB: MemAvailable, or MemFree + Buffers + Cached without it
  double used_percent = 0;
  double free_percent = 0;
  double swap_used_percent = 0;
  double swap_free_percent = 0;
};
MemFigures ComputeMemFigures(const host::Mem& m);

// Samples of <root>/proc/meminfo, setting the memory gauges and registering them in
// `registry` when they are not registered there yet. Nothing on a read error
// (logged at ERROR).
Samples MemMetricsAt(std::string_view root, metrics::HostGauges& gauges,
                     metrics::Registry& registry);
Samples MemMetrics();

}  // namespace collect
