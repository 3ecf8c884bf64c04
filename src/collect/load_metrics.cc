/*
 * Reads the three load averages under a root, copies them into the host gauges and returns them as
 * gauge samples; LoadAvgMetrics binds the live root and the process gauges.
 */
#include "collect/load_metrics.h"

#include "core/log.h"
#include "host/loadavg.h"
#include "host/root.h"
#include "metrics/metric_overview.h"

namespace collect {

Samples LoadAvgMetricsAt(std::string_view root, metrics::HostGauges& g) {
  absl::StatusOr<host::Loadavg> load = host::LoadAvg(root);
  // A failed read sets no gauge, so each gauge keeps its previous value.
  if (!load.ok()) {
    ERROR("[funcs][LoadAvgMetrics] get loadavg failed:", load.status());
    return std::nullopt;
  }
  g.loadavg1min.Set(load->Avg1min);
  g.loadavg5min.Set(load->Avg5min);
  g.loadavg15min.Set(load->Avg15min);
  return std::vector<metrics::MetricValue>{
      metrics::NewMetricValue("sys.host.loadavg1min", metrics::kGauge, {}, load->Avg1min),
      metrics::NewMetricValue("sys.host.loadavg5min", metrics::kGauge, {}, load->Avg5min),
      metrics::NewMetricValue("sys.host.loadavg15min", metrics::kGauge, {}, load->Avg15min),
  };
}

Samples LoadAvgMetrics() { return LoadAvgMetricsAt(host::kDefaultRoot, metrics::GetHostGauges()); }

}  // namespace collect
