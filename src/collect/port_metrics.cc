/*
 * Produces port-liveness samples. It reads the socket tables once per pass and counts the local
 * users of each port; when the tables cannot be read, it runs a shell pipeline per port instead.
 * PortMetricsAt chooses between the two paths, and ByPipeline is the fall-back. AliveSample builds
 * every sample, so both paths give the same metric and tag.
 */
#include "collect/port_metrics.h"

#include <chrono>

#include "core/cmd.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "host/native_fallback.h"
#include "host/net_sockets.h"
#include "host/root.h"
#include "host/ss.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

metrics::MetricValue AliveSample(uint32_t port, bool alive) {
  return metrics::NewMetricValue("sys.host.port.alive", metrics::kGauge,
                                 {core::Sprintf("port=%d", port)}, alive ? 1 : 0);
}

std::vector<metrics::MetricValue> ByPipeline(const PortList& ports) {
  std::vector<metrics::MetricValue> out;
  for (uint32_t port : ports) {
    const std::string cmd = host::PortPipeline(port);
    // The pipeline is shell text, so it runs through "sh -c" with a five-second limit.
    core::CmdResult r = core::CmdRunWithTimeout({{"sh", "-c", cmd}, false}, std::chrono::seconds(5),
                                                static_cast<int>(core::RandInt(1000)));
    // A time-out alone does not stop the pass: when the status is still ok, the captured output is
    // parsed below.
    if (r.timed_out) ERRORF("[sys][PortMetrics] exec cmd:%s timeout, killed", cmd);
    if (!r.status.ok()) {
      ERRORF("[sys][PortMetrics] exec cmd:%s failed, error:%s", cmd, r.status.message());
      // Stops at the first failing port and returns the samples of the ports before it, so later
      // ports get no sample at all.
      return out;
    }
    out.push_back(AliveSample(port, host::ParsePortCount(r.out) != 0));
  }
  return out;
}

}  // namespace

Samples PortMetricsAt(std::string_view root, const PortList& ports) {
  // With no ports there is no socket read and no fall-back, and the result is an empty list.
  if (ports.empty()) return std::vector<metrics::MetricValue>{};
  absl::StatusOr<host::SocketDump> dump = host::ReadSockets(root);
  if (!dump.ok()) {
    // The fall-back note names only the first port's pipeline, but every port runs its own.
    host::NoteFallback("PortMetrics", dump.status(), host::PortPipeline(ports.front()));
    return ByPipeline(ports);
  }
  std::vector<metrics::MetricValue> out;
  out.reserve(ports.size());
  // One dump serves every port, so the tables are read once however long the list is.
  for (uint32_t port : ports) out.push_back(AliveSample(port, host::CountLocalPort(*dump, port) != 0));
  return out;
}

Samples PortMetricsFor(const PortList& ports) { return PortMetricsAt(host::kDefaultRoot, ports); }

Samples PortMetrics() { return PortMetricsFor(*Ports()); }

}  // namespace collect
