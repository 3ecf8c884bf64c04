// How much data waits in the main resend spool, group "filled data".
#pragma once

#include <string>

#include "collect/agent_gauges.h"
#include "collect/collector.h"

namespace collect {

// sys.host.filled.data.volume: the size of `datadir` in MiB rounded down, from
// "du -b '<datadir>' | awk '{print int($1/1024/1024)}'" (the path quoted for sh);
// 0 without running anything when the directory does not exist, 0 when the
// output is not one number (logged at ERROR). Sets fill_data_volume.
Samples FilledDataMetricsWith(const std::string& datadir, AgentGauges& gauges);
// For `resend.datadir`.
Samples FilledDataMetrics();

}  // namespace collect
