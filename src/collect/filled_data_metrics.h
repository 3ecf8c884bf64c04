// How much data waits in the main resend spool, group "filled data".
#pragma once

#include <string>

#include "collect/agent_gauges.h"
#include "collect/collector.h"

namespace collect {

// sys.host.filled.data.volume: the size of `datadir` in MiB rounded down, as du -b
// totals it (host::ApparentSize: the directory, everything below it, each inode
// once); 0 without reading anything when the directory does not exist. When the
// tree cannot be walked, the fall-back is noted and SpoolMiBByPipeline gives the
// value. Sets fill_data_volume.
Samples FilledDataMetricsWith(const std::string& datadir, AgentGauges& gauges);
// For `resend.datadir`.
Samples FilledDataMetrics();

// The du pipeline behind FilledDataMetricsWith:
// "du -b '<datadir>' | awk '{print int($1/1024/1024)}'" (the path quoted for sh). 0
// when the output is not one number (logged at ERROR "[funcs][ProcessMetrics] parse
// float failed: <error>"); a failed command gives no output, which does not read
// either.
double SpoolMiBByPipeline(const std::string& datadir);

}  // namespace collect
