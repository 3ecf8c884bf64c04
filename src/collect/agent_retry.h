// How often delivery had to repeat a send, group "retry".
#pragma once

#include "collect/agent_gauges.h"
#include "collect/collector.h"

namespace collect {

// sys.host.agent.retry = TransferRetryNum and sys.host.agent.gray.retry =
// TransferGrayRetryNum, in that order; sets agent_retry and agent_retry_gray.
Samples AgentRetryWith(AgentGauges& gauges);
Samples AgentRetry();

}  // namespace collect
