// The TCP-state collector of group 3: established, TIME-WAIT and CLOSE-WAIT
// connection counts. Runs in the task of group 3.
#pragma once

#include "collect/collector.h"

namespace collect {

// sys.host.tcp.establish.count, sys.host.tcp.timewait.count and
// sys.host.tcp.closewait.count in this order, without tags. An empty list when ss
// fails (logged as ERROR "[funcs][SocketStatSummaryMetrics] get ss info failed:
// <error>").
Samples SocketStatSummaryMetrics();

}  // namespace collect
