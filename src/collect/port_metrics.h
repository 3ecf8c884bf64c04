// The port-liveness collector of group 1: one sample per watched port, 1 when any
// TCP or UDP socket uses it locally. Runs in the task of group 1.
#pragma once

#include <string_view>

#include "collect/collector.h"
#include "collect/watched.h"

namespace collect {

// sys.host.port.alive with the tag "port=<port>" for each port of `ports` in order,
// 1 when a TCP or UDP socket of any state has that local port. The socket tables
// under `root` are read once for the whole pass (host::ReadSockets). When they
// cannot be read, the fall-back is noted and each port runs host::PortPipeline
// (time-out 5 s): a time-out is logged as ERROR "[sys][PortMetrics] exec cmd:<cmd>
// timeout, killed" and what was read still counts; a runner error is logged as
// ERROR "[sys][PortMetrics] exec cmd:<cmd> failed, error:<error>" and ends the pass
// with the samples made so far.
Samples PortMetricsAt(std::string_view root, const PortList& ports);
// The same on this host.
Samples PortMetricsFor(const PortList& ports);
// The same for the current watched list.
Samples PortMetrics();

}  // namespace collect
