/*
 * Turns each entry that host::TopAt reports into three gauges sharing one tag. A pass therefore
 * sends three samples per listed process, or an empty list when the lookup fails.
 */
#include "collect/top_metrics.h"

#include "core/format.h"
#include "core/log.h"
#include "host/root.h"
#include "host/top.h"
#include "metrics/metric_overview.h"

namespace collect {

Samples TopAt(std::string_view root) {
  std::vector<metrics::MetricValue> out;
  absl::StatusOr<std::vector<host::TopUsage>> top = host::TopAt(root);
  if (!top.ok()) {
    ERROR("[funcs][Top] get top5 info failed:", top.status());
    return out;
  }
  for (const host::TopUsage& u : *top) {
    const std::string tag = core::Sprintf("pid=%d,process=%s,user=%s", u.Pid, u.Process, u.User);
    out.push_back(
        metrics::NewMetricValue("sys.host.topprocess.cpu.usage", metrics::kGauge, {tag}, u.Cpu));
    out.push_back(metrics::NewMetricValue("sys.host.topprocess.memory.usage", metrics::kGauge,
                                          {tag}, u.Mem));
    out.push_back(metrics::NewMetricValue("sys.host.topprocess.open.file", metrics::kGauge, {tag},
                                          u.File));
  }
  return out;
}

Samples Top() { return TopAt(host::kDefaultRoot); }

}  // namespace collect
