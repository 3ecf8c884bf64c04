// The TCP-state collector of group 3: established, TIME-WAIT and CLOSE-WAIT
// connection counts. Runs in the task of group 3.
#pragma once

#include <string_view>

#include "collect/collector.h"

namespace collect {

// sys.host.tcp.establish.count, sys.host.tcp.timewait.count and
// sys.host.tcp.closewait.count in this order, without tags, from
// host::SocketStatSummaryAt(root). An empty list when neither the socket tables nor
// the ss pipeline give the counts (logged as ERROR "[funcs][SocketStatSummaryMetrics]
// get ss info failed: <error>").
Samples SocketStatSummaryMetricsAt(std::string_view root);
// The same on this host.
Samples SocketStatSummaryMetrics();

}  // namespace collect
