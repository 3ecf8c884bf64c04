// The load-average collector of the load group.
#pragma once

#include <string_view>

#include "collect/collector.h"
#include "metrics/host_gauges.h"

namespace collect {

// sys.host.loadavg1min, 5min, 15min from <root>/proc/loadavg, setting the three load
// gauges. Nothing on a read or parse error (logged at ERROR).
Samples LoadAvgMetricsAt(std::string_view root, metrics::HostGauges& gauges);
Samples LoadAvgMetrics();

}  // namespace collect
