#include "collect/net_metrics.h"

#include <cmath>

#include "core/log.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

// Link use in percent: the byte rate truncated to whole bytes, in bits, against
// the link speed in bits per second.
double LinkPercent(double byte_rate, int64_t speed_bits) {
  if (speed_bits == 0) return 0;
  return std::trunc(byte_rate) * 8 * 100 / static_cast<double>(speed_bits);
}

// dropped * 100 / packets in integer division truncated toward zero, 0 without
// packets. Computed in 128 bits so that no counter can overflow it.
int64_t DroppedPercent(int64_t dropped, int64_t packets) {
  if (packets == 0) return 0;
  return static_cast<int64_t>(static_cast<__int128>(dropped) * 100 / packets);
}

// True when a counter the collector uses is lower than in the older reading: the
// interface was recreated under the same name or its driver reset its counters.
// The rates would come out negative.
bool WentBack(const host::NetIf& n, const host::NetIf& p) {
  return n.InBytes < p.InBytes || n.OutBytes < p.OutBytes || n.InPackages < p.InPackages ||
         n.OutPackages < p.OutPackages || n.InErrors < p.InErrors || n.OutErrors < p.OutErrors ||
         n.InDropped < p.InDropped || n.OutDropped < p.OutDropped;
}

}  // namespace

Samples NetMetricsOf(const IfHistory& history, metrics::HostGauges& g) {
  std::vector<metrics::MetricValue> out;
  history.Read([&](const IfTable& table) {
    for (const auto& [iface, pair] : table) {
      if (!pair.second.has_value()) continue;
      const host::NetIf& n = pair.first;
      const host::NetIf& p = *pair.second;
      if (n.InPackages == 0 && n.OutPackages == 0) continue;
      const int64_t window = NetTS(n, p);
      if (window <= 0) {
        // Only when the history loop ran twice within a second (or the clock went
        // back): rates over no time would be infinite.
        DEBUGF("[funcs][NetMetrics] iface %s window under one second, skipped\n", iface);
        continue;
      }
      if (WentBack(n, p)) {
        // The next pass works from the newer reading alone.
        DEBUGF("[funcs][NetMetrics] iface %s counters went backwards, skipped\n", iface);
        continue;
      }
      const double d = static_cast<double>(window);
      const int64_t in_dropped = NetInDropped(n, p);
      const int64_t out_dropped = NetOutDropped(n, p);
      const int64_t in_packets = NetInPackages(n, p);
      const int64_t out_packets = NetOutPackages(n, p);
      const double in_rate = static_cast<double>(NetInBytes(n, p)) / d;
      const double out_rate = static_cast<double>(NetOutBytes(n, p)) / d;
      const double in_percent = LinkPercent(in_rate, n.SpeedBits);
      const double out_percent = LinkPercent(out_rate, n.SpeedBits);

      const std::vector<std::string> tags{"iface=" + iface};
      auto add = [&](const char* name, double v) {
        out.push_back(metrics::NewMetricValue(name, metrics::kGauge, tags, v));
      };
      add("sys.host.net.in.bytes", in_rate);
      add("sys.host.net.out.bytes", out_rate);
      add("sys.host.net.in.packets", static_cast<double>(in_packets) / d);
      add("sys.host.net.out.packets", static_cast<double>(out_packets) / d);
      add("sys.host.net.in.errors", static_cast<double>(NetInErrors(n, p)) / d);
      add("sys.host.net.out.errors", static_cast<double>(NetOutErrors(n, p)) / d);
      add("sys.host.net.in.dropped", static_cast<double>(in_dropped));
      add("sys.host.net.out.dropped", static_cast<double>(out_dropped));
      // Interfaces with "vent" anywhere in their name send no use percentages;
      // their percent gauges are still set below.
      if (iface.find("vent") == std::string::npos) {
        add("sys.host.net.in.percent", in_percent);
        add("sys.host.net.out.percent", out_percent);
      }
      add("sys.host.net.in.dropped.percent",
          static_cast<double>(DroppedPercent(in_dropped, in_packets)));
      add("sys.host.net.out.dropped.percent",
          static_cast<double>(DroppedPercent(out_dropped, out_packets)));
      g.net_in_bytes.Set({iface}, in_rate);
      g.net_out_bytes.Set({iface}, out_rate);
      g.net_in_percent.Set({iface}, in_percent);
      g.net_out_percent.Set({iface}, out_percent);
    }
  });
  if (out.empty()) return std::nullopt;
  return out;
}

Samples NetMetrics() { return NetMetricsOf(GetIfHistory(), metrics::GetHostGauges()); }

}  // namespace collect
