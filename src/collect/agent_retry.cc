#include "collect/agent_retry.h"

#include "delivery/transfer_counters.h"
#include "metrics/metric_overview.h"

namespace collect {

Samples AgentRetryWith(AgentGauges& g) {
  // The counters are cumulative; the values are sent as they are, not as rates.
  const auto retry = static_cast<double>(delivery::TransferRetryNum.load());
  const auto gray = static_cast<double>(delivery::TransferGrayRetryNum.load());
  g.agent_retry.Set(retry);
  g.agent_retry_gray.Set(gray);
  return std::vector<metrics::MetricValue>{
      metrics::NewMetricValue("sys.host.agent.retry", metrics::kGauge, {}, retry),
      metrics::NewMetricValue("sys.host.agent.gray.retry", metrics::kGauge, {}, gray),
  };
}

Samples AgentRetry() { return AgentRetryWith(GetAgentGauges()); }

}  // namespace collect
