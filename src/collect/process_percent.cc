/*
 * Turns the host-wide task count and its share of the process identifier limit into two gauge
 * samples. ProcessPercent does the same on the default root.
 */
#include "collect/process_percent.h"

#include "core/log.h"
#include "host/root.h"
#include "host/tasks.h"
#include "metrics/metric_overview.h"

namespace collect {

Samples ProcessPercentAt(std::string_view root) {
  absl::StatusOr<host::Process> p = host::ProcessPercentThread(root);
  if (!p.ok()) {
    ERROR("[funcs][ProcessPercent] get process percent failed:", p.status());
    // Gives nothing, not an empty list, when the reading fails.
    return std::nullopt;
  }
  return std::vector<metrics::MetricValue>{
      metrics::NewMetricValue("sys.host.process.count.percent", metrics::kGauge, {},
                              p->UsedPercent),
      metrics::NewMetricValue("sys.host.process.count", metrics::kGauge, {}, p->Count),
  };
}

Samples ProcessPercent() { return ProcessPercentAt(host::kDefaultRoot); }

}  // namespace collect
