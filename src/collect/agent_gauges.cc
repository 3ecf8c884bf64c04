/*
 * Builds the six self-metric gauges, each with "sys" and "host" before its name and an empty help
 * text. It holds one process-wide set of them and can register all six in a registry in one call.
 */
#include "collect/agent_gauges.h"

namespace collect {
namespace {

metrics::GaugeOpts Host(const char* name) { return metrics::GaugeOpts{"sys", "host", name, ""}; }

}  // namespace

// The two vector gauges take one label, "item"; the other four are single gauges without labels.
AgentGauges::AgentGauges()
    : agent_status(Host("agent_status"), {"item"}),
      agent_update_status(Host("agent_update_status"), {"item"}),
      agent_address_resolution(Host("agent_address_resolution")),
      agent_retry(Host("agent_retry")),
      agent_retry_gray(Host("agent_retry_gray")),
      fill_data_volume(Host("fill_data_volume")) {}

AgentGauges& GetAgentGauges() {
  static AgentGauges* gauges = new AgentGauges();  // never destroyed: collectors may run at exit
  return *gauges;
}

absl::Status RegisterAgentGauges(metrics::Registry& registry, const AgentGauges& g) {
  const metrics::Collectable* all[] = {&g.agent_status,  &g.agent_update_status,
                                       &g.agent_address_resolution, &g.agent_retry,
                                       &g.agent_retry_gray, &g.fill_data_volume};
  // Registration stops at the first failure. Families registered before that failure stay in the
  // registry, and the error is returned as it is.
  for (const metrics::Collectable* c : all) {
    if (absl::Status st = registry.Register(*c); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace collect
