// One run of a plugin: make sure its files are present and unchanged, run the first
// one in a process group of its own under the plugin's timeout, decode what it
// prints and send the values straight to the transfer servers. Called by the
// plugin's scheduler task; runs of different plugins go on in parallel.
//
// Plugin output (standard output, one JSON document; keys match without regard to
// case, unknown keys are skipped):
//   report type 0:  [ {"Metric":s,"Endpoint":s,"Tags":s,"Value":number,
//                      "Timestamp":n,"MetricType":s,"Frequency":n}, ... ]
//                   only Tags, Value and MetricType are kept
//   report type 1:  [ {"Metric":s,"Endpoint":s,"Tags":s,"Value":string,"Timestamp":n}, ... ]
//                   only Tags and Value are kept
//   report type 2:  not read
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/monitor_item.h"
#include "metrics/metric_value.h"

namespace control {

// Output kept of a run. Past these a flooding plugin's bytes are read and dropped,
// so the agent's memory stays bounded while it runs until its timeout.
inline constexpr size_t kPluginStdoutLimit = size_t{16} << 20;
inline constexpr size_t kPluginStderrLimit = size_t{64} << 10;

// The timeout point of a run: sys.host.plugin.timeout for the agent's `ip`, tagged
// "plugin=<MetricName>", `value` 1 for a run that ended in time and 0 for one that
// was killed, at `timestamp`, with the plugin's Frequency and no MetricType.
metrics::MetricValue generatePluginTimeoutPoint(const MonitorItem& plugin, double value,
                                                int64_t timestamp);

// Runs `plugin` once (its Frequency already made positive by the scheduler). Every
// outcome is logged; failures are counted in the plugin's statistics and the run's
// latency is recorded on every way out. Numeric values go through the transfer
// sender (delivery/transfer_sender.h), text values through delivery::StringUpdate.
void PluginRun(const MonitorItem& plugin);

}  // namespace control
