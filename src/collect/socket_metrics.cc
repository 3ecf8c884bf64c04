/*
 * Turns the per-state TCP socket counts from host::SocketStatSummaryAt into three untagged gauges.
 * If the summary fails, it logs and returns an empty list.
 */
#include "collect/socket_metrics.h"

#include "core/log.h"
#include "host/root.h"
#include "host/ss.h"
#include "metrics/metric_overview.h"

namespace collect {

Samples SocketStatSummaryMetricsAt(std::string_view root) {
  std::vector<metrics::MetricValue> out;
  absl::StatusOr<std::map<std::string, int64_t>> counts = host::SocketStatSummaryAt(root);
  if (!counts.ok()) {
    ERROR("[funcs][SocketStatSummaryMetrics] get ss info failed:", counts.status());
    return out;
  }
  // A state missing from the summary map counts as 0 rather than being skipped. So once the
  // summary succeeds, all three gauges are always present.
  auto count = [&](std::string_view state) {
    auto it = counts->find(std::string(state));
    return it == counts->end() ? 0.0 : static_cast<double>(it->second);
  };
  out.push_back(metrics::NewMetricValue("sys.host.tcp.establish.count", metrics::kGauge, {},
                                        count(host::kEstab)));
  out.push_back(metrics::NewMetricValue("sys.host.tcp.timewait.count", metrics::kGauge, {},
                                        count(host::kTimeWait)));
  out.push_back(metrics::NewMetricValue("sys.host.tcp.closewait.count", metrics::kGauge, {},
                                        count(host::kCloseWait)));
  return out;
}

Samples SocketStatSummaryMetrics() { return SocketStatSummaryMetricsAt(host::kDefaultRoot); }

}  // namespace collect
