// The agent's own health, group "agent": whether it runs and the CPU and memory
// used by it and by its companion updater process.
#pragma once

#include <cstdint>
#include <string_view>

#include "collect/agent_gauges.h"
#include "collect/collector.h"
#include "collect/process_cpu_table.h"

namespace collect {

// sys.host.agent.alive (1), sys.host.agent.cpu.usage (the CPU table's entry for
// `own_pid`, 0 when missing) and sys.host.agent.memory.used (MiB from
// <root>/proc/<pid>, 0 on error); then, when exactly one updater process is found
// (getPidAt under `root`), sys.host.agentupdate.cpu.usage and sys.host.agentupdate.memory.used the
// same way. Sets agent_status and agent_update_status. Never nothing.
Samples AgentMetricsWith(std::string_view root, int32_t own_pid, const ProcessCPUMap& table,
                         AgentGauges& gauges);
// For the agent itself on the host, with the process-wide table and gauges.
Samples AgentMetrics();

}  // namespace collect
