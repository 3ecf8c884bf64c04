#include "collect/port_metrics.h"

#include <chrono>

#include "core/cmd.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "host/ss.h"
#include "metrics/metric_overview.h"

namespace collect {

Samples PortMetricsFor(const PortList& ports) {
  std::vector<metrics::MetricValue> out;
  for (uint32_t port : ports) {
    const std::string cmd = host::PortPipeline(port);
    core::CmdResult r = core::CmdRunWithTimeout({{"sh", "-c", cmd}, false}, std::chrono::seconds(5),
                                                static_cast<int>(core::RandInt(1000)));
    if (r.timed_out) ERRORF("[sys][PortMetrics] exec cmd:%s timeout, killed", cmd);
    if (!r.status.ok()) {
      ERRORF("[sys][PortMetrics] exec cmd:%s failed, error:%s", cmd, r.status.message());
      return out;
    }
    const double alive = host::ParsePortCount(r.out) != 0 ? 1 : 0;
    out.push_back(metrics::NewMetricValue("sys.host.port.alive", metrics::kGauge,
                                          {core::Sprintf("port=%d", port)}, alive));
  }
  return out;
}

Samples PortMetrics() { return PortMetricsFor(*Ports()); }

}  // namespace collect
