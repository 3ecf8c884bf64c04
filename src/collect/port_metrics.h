// The port-liveness collector of group 1: one sample per watched port, 1 when any
// TCP or UDP socket uses it locally. Runs in the task of group 1.
#pragma once

#include "collect/collector.h"
#include "collect/watched.h"

namespace collect {

// sys.host.port.alive with the tag "port=<port>" for each port of `ports` in order,
// through host::PortPipeline (time-out 5 s). A time-out is logged as ERROR
// "[sys][PortMetrics] exec cmd:<cmd> timeout, killed" and what was read still
// counts; a runner error is logged as ERROR "[sys][PortMetrics] exec cmd:<cmd>
// failed, error:<error>" and ends the pass with the samples made so far.
Samples PortMetricsFor(const PortList& ports);
// The same for the current watched list.
Samples PortMetrics();

}  // namespace collect
