// The network collector: per-interface rates over the window between the two
// readings of the interface history. Runs in the network group's task; reads the
// history under its read lock for the whole pass.
#pragma once

#include "collect/collector.h"
#include "collect/if_history.h"
#include "metrics/host_gauges.h"

namespace collect {

// Samples tagged "iface=<name>" for each interface read twice whose newest reading
// carried packets: byte, packet and error rates per second, dropped counts over the
// window, link use percentages (left out for names containing "vent") and dropped
// percentages. An interface whose window is under one second, or with a counter
// lower than in the older reading (DEBUG line), yields nothing in this pass.
// Nothing when no interface yielded samples.
Samples NetMetricsOf(const IfHistory& history, metrics::HostGauges& gauges);
Samples NetMetrics();

}  // namespace collect
