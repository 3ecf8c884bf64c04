/*
 * Produces the agent's self-health samples. CPU comes from the shared per-process CPU table, and
 * memory from the process's proc entry under `root`. The updater is measured the same way, using
 * the pid that getPidAt reads under that root. A reading that fails is logged or read as 0, so its
 * sample is still sent. Only a failure to find the updater cuts the list down to the three agent
 * samples.
 */
#include "collect/agent_metrics.h"

#include <unistd.h>

#include <string>

#include "collect/process_stat_update.h"
#include "core/log.h"
#include "host/number.h"
#include "host/root.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

// Any error gives 0, so a process whose memory cannot be read shows zero MiB.
double MemMiB(std::string_view root, int32_t pid) {
  absl::StatusOr<int32_t> mem = GetMemUsageAt(root, pid);
  return mem.ok() ? *mem : 0;
}

metrics::MetricValue Sample(const char* metric, double value) {
  return metrics::NewMetricValue(metric, metrics::kGauge, {}, value);
}

}  // namespace

Samples AgentMetricsWith(std::string_view root, int32_t own_pid, const ProcessCPUMap& table,
                         AgentGauges& g) {
  double cpu = 0;
  if (absl::StatusOr<double> p = table.Get(own_pid); p.ok()) {
    cpu = *p;
  } else {
    ERROR("[funcs][AgentMetrics] get agent cpu by pid failed:", p.status());
  }
  const double mem = MemMiB(root, own_pid);
  g.agent_status.Set({"cpu"}, cpu);
  g.agent_status.Set({"memory"}, mem);
  g.agent_status.Set({"alive"}, 1);

  std::vector<metrics::MetricValue> out{
      Sample("sys.host.agent.alive", 1),
      Sample("sys.host.agent.cpu.usage", cpu),
      Sample("sys.host.agent.memory.used", mem),
  };
  absl::StatusOr<std::string> updater = getPidAt(root);
  if (!updater.ok()) {
    ERROR("[funcs][AgentMetrics] get agent update pid failed:", updater.status());
    // On this early return the agent_update_status gauges keep the values from their last
    // successful pass.
    return out;
  }
  // A text that is not a process id measures "process 0", which has no entry.
  absl::StatusOr<int64_t> id = host::ParseInt(*updater);
  // For example, "1234" gives pid 1234. "abc", "0", "-5" or a value above INT32_MAX give 0; the
  // table lookup then fails and is logged, and the memory read is skipped.
  const int32_t pid = id.ok() && *id > 0 && *id <= INT32_MAX ? static_cast<int32_t>(*id) : 0;
  double update_cpu = 0;
  if (absl::StatusOr<double> p = table.Get(pid); p.ok()) {
    update_cpu = *p;
  } else {
    ERROR("[funcs][AgentMetrics] get agent update cpu by pid failed:", p.status());
  }
  const double update_mem = pid > 0 ? MemMiB(root, pid) : 0;
  g.agent_update_status.Set({"cpu"}, update_cpu);
  g.agent_update_status.Set({"mem"}, update_mem);
  out.push_back(Sample("sys.host.agentupdate.cpu.usage", update_cpu));
  out.push_back(Sample("sys.host.agentupdate.memory.used", update_mem));
  return out;
}

// Measures this process by its getpid() id under the host's default root.
Samples AgentMetrics() {
  return AgentMetricsWith(host::kDefaultRoot, static_cast<int32_t>(::getpid()), GProcessCPUMap(),
                          GetAgentGauges());
}

}  // namespace collect
