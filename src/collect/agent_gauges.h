// The gauges of the agent's self metrics (exposed as "sys_host_<name>", empty help
// texts). The agent sets them on every pass but does not register them by default,
// so the exposition does not show them; RegisterAgentGauges puts them on show.
// Safe for concurrent use.
#pragma once

#include "absl/status/status.h"
#include "metrics/gauge.h"
#include "metrics/registry.h"

namespace collect {

struct AgentGauges {
  AgentGauges();
  AgentGauges(const AgentGauges&) = delete;
  AgentGauges& operator=(const AgentGauges&) = delete;

  metrics::GaugeVec agent_status;         // item: "cpu" (%), "memory" (MiB), "alive" (1)
  metrics::GaugeVec agent_update_status;  // item: "cpu" (%), "mem" (MiB) of the updater
  metrics::Gauge agent_address_resolution;  // 0: plugin download address answered, 1: not
  metrics::Gauge agent_retry;               // TransferRetryNum
  metrics::Gauge agent_retry_gray;          // TransferGrayRetryNum
  metrics::Gauge fill_data_volume;          // main spool directory in MiB
};

// The process-wide gauges.
AgentGauges& GetAgentGauges();

// Registers the six families of `g` in `registry`. Fails when one is registered
// already.
absl::Status RegisterAgentGauges(metrics::Registry& registry, const AgentGauges& g);

}  // namespace collect
