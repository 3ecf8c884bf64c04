/*
 * Turns the two newest ProcStat readings in the CPU history into per-CPU percentage shares and
 * publishes each share both as a gauge and as a sample. CpuMetricsOf reads the pair inside the
 * history's Read callback. It skips any CPU that is new, whose counters went back, or whose shares
 * hold NaN, and passes every other CPU to ComputeCpuShares. The soft-interrupt threshold counts
 * build up over the loop and are emitted once, after all labels. CpuMetrics binds the process-wide
 * history and gauges.
 */
#include "collect/cpu_metrics.h"

#include <cmath>

#include "core/log.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

// Percent of the window dt that one counter grew by, e.g. now 150, before 100, dt 1000 gives 5.
// The subtraction is unsigned, so callers rule out a counter that went back before calling this.
double Share(uint64_t now, uint64_t before, double dt) {
  return 100 * static_cast<double>(now - before) / dt;
}

// True when a counter other than iowait is lower than in the older reading: the CPU
// went offline and back, or the hypervisor restarted its steal accounting. Its
// differences would wrap around to shares near 1e19. Iowait has its own rule: some
// kernels move it backwards in normal operation.
bool WentBack(const host::CpuUsage& now, const host::CpuUsage& before) {
  return now.Total < before.Total || now.User < before.User || now.Nice < before.Nice ||
         now.System < before.System || now.Idle < before.Idle || now.Irq < before.Irq ||
         now.SoftIrq < before.SoftIrq || now.Steal < before.Steal || now.Guest < before.Guest;
}

}  // namespace

CpuShares ComputeCpuShares(const host::CpuUsage& now, const host::CpuUsage& before) {
  // dt is the number of ticks in the window. If Total did not move, dt is 0 and usage becomes 0/0,
  // NaN, which CpuMetricsOf catches and skips.
  const double dt = static_cast<double>(now.Total - before.Total);
  const double didle = static_cast<double>(now.Idle - before.Idle);
  CpuShares s{};
  // Usage is everything but idle, so iowait counts as busy here: dt 1000 with didle 700 gives
  // usage 30 and idle 70.
  s.usage = 100 * (dt - didle) / dt;
  s.idle = 100 * didle / dt;
  if (now.Iowait < before.Iowait) {
    // Some kernels move iowait backwards when a task migrates between CPUs.
    WARN(
        "[funcs][cpuIowait] procStatHistory[0].Cpu.Iowait is less than "
        "procStatHistory[1].Cpu.Iowait");
    // Clamped rather than skipped, so a CPU whose only backward counter is iowait still reports
    // all its shares.
    s.iowait = 0;
  } else {
    s.iowait = Share(now.Iowait, before.Iowait, dt);
  }
  s.irq = Share(now.Irq, before.Irq, dt);
  s.softirq = Share(now.SoftIrq, before.SoftIrq, dt);
  s.user = Share(now.User, before.User, dt);
  s.nice = Share(now.Nice, before.Nice, dt);
  s.system = Share(now.System, before.System, dt);
  s.steal = Share(now.Steal, before.Steal, dt);
  s.guest = Share(now.Guest, before.Guest, dt);
  return s;
}

std::vector<metrics::MetricValue> CpuMetricsOf(const CpuHistory& history, metrics::HostGauges& g) {
  std::vector<metrics::MetricValue> out;
  // counts[i] is the number of single CPUs whose softirq share is at least kThresholds[i]. A CPU
  // at 88 percent therefore adds one to the 50, 70 and 85 counts.
  constexpr double kThresholds[4] = {50, 70, 85, 90};
  int counts[4] = {0, 0, 0, 0};
  bool ready = history.Read([&](const host::ProcStat& newest, const host::ProcStat& previous) {
    // Ten samples per CPU plus the four counts is the most a pass appends.
    out.reserve(newest.Cpus.size() * 10 + 4);
    for (const auto& [label, now] : newest.Cpus) {
      auto before = previous.Cpus.find(label);
      // A CPU absent from the older reading has no baseline to subtract from.
      if (before == previous.Cpus.end()) {
        DEBUGF("[funcs][CpuMetrics] cpu %s is new since the last reading, skipped\n", label);
        continue;
      }
      if (WentBack(now, before->second)) {
        // The next pass works from the newer reading alone.
        DEBUGF("[funcs][CpuMetrics] cpu %s counters went backwards, skipped\n", label);
        continue;
      }
      const CpuShares s = ComputeCpuShares(now, before->second);
      const double all[10] = {s.usage, s.idle, s.iowait, s.irq,   s.softirq,
                              s.user,  s.nice, s.system, s.steal, s.guest};
      bool nan = false;
      for (double v : all) nan = nan || std::isnan(v);
      if (nan) {
        ERRORF("[funcs][CpuMetrics] Value nan exist. cpu: %s, total: %d \n", label, now.Total);
        continue;
      }
      // The aggregate line still gets its samples and gauges; it is kept out of the per-CPU
      // threshold counts only.
      if (label != "cpu") {  // the aggregate line is not one CPU
        for (int i = 0; i < 4; ++i) {
          if (s.softirq >= kThresholds[i]) ++counts[i];
        }
      }
      g.cpu_usage.Set({label}, s.usage);
      g.cpu_iowait.Set({label}, s.iowait);
      g.cpu_irq.Set({label}, s.irq);
      g.cpu_softirq.Set({label}, s.softirq);
      g.cpu_idle.Set({label}, s.idle);
      g.cpu_user.Set({label}, s.user);
      g.cpu_nice.Set({label}, s.nice);
      g.cpu_system.Set({label}, s.system);
      g.cpu_steal.Set({label}, s.steal);
      g.cpu_guest.Set({label}, s.guest);
      const std::vector<std::string> tags{"cpu=" + label};
      const std::pair<const char*, double> samples[10] = {
          {"sys.host.cpu.usage", s.usage}, {"sys.host.cpu.iowait", s.iowait},
          {"sys.host.cpu.irq", s.irq},     {"sys.host.cpu.softirq", s.softirq},
          {"sys.host.cpu.idle", s.idle},   {"sys.host.cpu.user", s.user},
          {"sys.host.cpu.nice", s.nice},   {"sys.host.cpu.system", s.system},
          {"sys.host.cpu.steal", s.steal}, {"sys.host.cpu.guest", s.guest}};
      for (const auto& [name, value] : samples) {
        out.push_back(metrics::NewMetricValue(name, metrics::kGauge, tags, value));
      }
    }
    metrics::GaugeVec* count_gauges[4] = {&g.cpu_softirq_higher50, &g.cpu_softirq_higher70,
                                          &g.cpu_softirq_higher85, &g.cpu_softirq_higher90};
    const char* count_names[4] = {"sys.host.cpu.softirq.higher50", "sys.host.cpu.softirq.higher70",
                                  "sys.host.cpu.softirq.higher85", "sys.host.cpu.softirq.higher90"};
    for (int i = 0; i < 4; ++i) {
      // The counts use the fixed label "cpu" and are sent untagged. They are sent even when every
      // CPU was skipped, and then they are all zero.
      count_gauges[i]->Set({"cpu"}, counts[i]);
      out.push_back(metrics::NewMetricValue(count_names[i], metrics::kGauge, {}, counts[i]));
    }
  });
  if (!ready) return {};
  return out;
}

Samples CpuMetrics() { return CpuMetricsOf(GetCpuHistory(), metrics::GetHostGauges()); }

}  // namespace collect
