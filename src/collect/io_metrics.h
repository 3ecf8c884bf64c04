// The disk I/O collector: per-device rates over the last window of the disk history
// for the devices that collector.diskstats.deviceName admits. Runs in the I/O
// group's task; reads the history under its read lock for the whole pass.
#pragma once

#include "collect/collector.h"
#include "collect/disk_history.h"
#include "core/config.h"
#include "metrics/host_gauges.h"

namespace collect {

// Samples tagged "device=<name>" for each admitted device with a window of at least
// one whole second: byte, request and merge rates per second, await and util. A
// device with a counter lower than in the older reading yields nothing in this pass
// (DEBUG line). Nothing when no device yielded samples.
Samples IOStatsMetricsOf(const DiskHistory& history, const core::BlackWhiteList& devices,
                         metrics::HostGauges& gauges);
Samples IOStatsMetrics();

}  // namespace collect
