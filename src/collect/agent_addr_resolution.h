// Whether the plugin download address answers, group "addr resolution".
#pragma once

#include <string_view>

#include "collect/agent_gauges.h"
#include "collect/collector.h"
#include "core/clock.h"

namespace collect {

// Whether an HTTP GET of `url` gets any answer, whatever its status, within
// `limit` (5 s by default). The body is not read. A malformed or empty URL, a
// transport failure or the time limit count as no answer.
bool CheckAddr(std::string_view url, core::Duration limit = std::chrono::seconds(5));

// sys.host.agent.addr.resolution: 0 when `plugin.wget` answered, 1 when not; sets
// agent_address_resolution.
Samples AgentAddrResolutionWith(AgentGauges& gauges);
Samples AgentAddrResolution();

}  // namespace collect
