/*
 * Turns one meminfo reading into used, free and swap figures with percentages, sets the four
 * memory gauges, registers them in the registry the first time a pass gets that far, and returns
 * eight gauge samples. MemMetrics binds the live root, the process gauges and the default
 * registry.
 */
#include "collect/mem_metrics.h"

#include "core/log.h"
#include "host/root.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

double Percent(uint64_t part, uint64_t whole) {
  // A zero whole, as when no swap is configured, gives 0 instead of dividing by zero.
  if (whole == 0) return 0;
  return metrics::RoundOneDecimal(100 * static_cast<double>(part) / static_cast<double>(whole));
}

}  // namespace

MemFigures ComputeMemFigures(const host::Mem& m) {
  MemFigures f;
  // Example: MemTotal 2048 and MemAvailable 512 give free 512, used 1536, free percent 25 and used
  // percent 75; a MemAvailable of 0 switches to the MemFree + Buffers + Cached estimate.
  f.free = m.MemAvailable != 0 ? m.MemAvailable : m.MemFree + m.Buffers + m.Cached;
  f.used = m.MemTotal - f.free;
  f.free_percent = Percent(f.free, m.MemTotal);
  f.used_percent = Percent(f.used, m.MemTotal);
  f.swap_free_percent = Percent(m.SwapFree, m.SwapTotal);
  f.swap_used_percent = Percent(m.SwapUsed, m.SwapTotal);
  return f;
}

Samples MemMetricsAt(std::string_view root, metrics::HostGauges& g, metrics::Registry& registry) {
  absl::StatusOr<host::Mem> m = host::MemInfo(root);
  if (!m.ok()) {
    ERROR("[funcs][MemMetrics] get memory info failed:", m.status());
    return std::nullopt;
  }
  const MemFigures f = ComputeMemFigures(*m);
  g.memory_used.Set(static_cast<double>(f.used));
  g.memory_free.Set(static_cast<double>(f.free));
  g.memory_used_percent.Set(f.used_percent);
  g.memory_free_percent.Set(f.free_percent);
  // The name of memory_used stands for all four gauges; a failed registration is only logged, and
  // the samples are still returned.
  if (!registry.IsRegistered(g.memory_used.name())) {
    if (absl::Status st = metrics::RegisterMemoryGauges(registry, g); !st.ok()) {
      ERROR("[funcs][MemMetrics] register memory gauges failed:", st);
    }
  }
  auto mv = [](const char* name, double v) {
    return metrics::NewMetricValue(name, metrics::kGauge, {}, v);
  };
  return std::vector<metrics::MetricValue>{
      mv("sys.host.memory.used", static_cast<double>(f.used)),
      mv("sys.host.memory.free", static_cast<double>(f.free)),
      mv("sys.host.memory.swap.used", static_cast<double>(m->SwapUsed)),
      mv("sys.host.memory.swap.free", static_cast<double>(m->SwapFree)),
      mv("sys.host.memory.free.percent", f.free_percent),
      mv("sys.host.memory.used.percent", f.used_percent),
      mv("sys.host.memory.swap.free.percent", f.swap_free_percent),
      mv("sys.host.memory.swap.used.percent", f.swap_used_percent),
  };
}

Samples MemMetrics() {
  return MemMetricsAt(host::kDefaultRoot, metrics::GetHostGauges(), metrics::DefaultRegistry());
}

}  // namespace collect
