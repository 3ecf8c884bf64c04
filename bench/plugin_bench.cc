// One plugin run as its scheduler makes it: check the script's MD5, spawn it in a
// process group of its own, read its output, decode ten values and hand them to a
// transfer sender (a fake that only counts). Beside it, `sh -c true` through the
// same command runner: what spawning alone costs. Time is wall time per run; CPU is
// the agent's own (the calling thread); child_cpu_ms is what the children used.
// Last, a plugin that prints without end until it is killed at its one-second
// timeout: the agent's resident memory before, at its peak and after the runs.
//
//   build/plugin_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "control/monitor_item.h"
#include "control/plugin_run.h"
#include "control/plugin_script.h"
#include "core/allocator.h"
#include "core/cmd.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "delivery/transfer_sender.h"
#include "support/temp_dir.h"

namespace {

class CountingSender final : public delivery::TransferSender {
 public:
  absl::Status Update(const std::vector<metrics::MetricValue>& values, int) override {
    values_.fetch_add(static_cast<int64_t>(values.size()), std::memory_order_relaxed);
    return absl::OkStatus();
  }
  absl::Status UpdateGary(const std::vector<metrics::MetricValue>&) override {
    return absl::OkStatus();
  }
  std::atomic<int64_t> values_{0};
};

struct Setup {
  test::TempDir tmp;
  CountingSender sender;
  control::MonitorItem item;
  control::MonitorItem flood;
  static constexpr char kFlood[] = "#!/bin/sh\nexec yes 'flood flood flood flood'\n";

  Setup() {
    core::BoundAllocatorCaches();  // as the agent does at start
    const std::string log_dir = tmp.file("log");
    const std::string plugin_dir = tmp.file("plugin") + "/";
    ::mkdir(log_dir.c_str(), 0755);
    ::mkdir(plugin_dir.c_str(), 0755);
    // The run's own INFO lines are part of its cost.
    if (!core::InitLogger(log_dir, "bench_", ".log", 50, "INFO").ok()) std::abort();
    auto config = std::make_shared<core::GlobalConfig>();
    config->ip.Set("10.0.0.1");
    config->plugin.dir = plugin_dir;
    core::SetConfig(config);
    delivery::SetTransferSender(&sender);

    std::string script = "#!/bin/sh\nprintf '[";
    for (int i = 0; i < 10; ++i) {
      if (i) script += ",";
      script += "{\"Tags\":\"disk=sd" + std::string(1, static_cast<char>('a' + i)) +
                "\",\"Value\":" + std::to_string(i) + ".5}";
    }
    script += "]'\n";
    std::ofstream(plugin_dir + "ten.sh") << script;
    item.Frequency = 60;
    item.ScriptName = "ten.sh";
    item.ScriptMD5 = control::Md5Hex(script);
    item.MetricName = "bench.plugin";
    item.ScriptTimeout = 10;
    std::ofstream(plugin_dir + "flood.sh") << kFlood;
    flood = item;
    flood.ScriptName = "flood.sh";
    flood.ScriptMD5 = control::Md5Hex(kFlood);
    flood.ScriptTimeout = 1;
  }
};

Setup& GetSetup() {
  static Setup* s = new Setup();
  return *s;
}

int64_t ChildCpuMicros() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000 + ru.ru_utime.tv_usec +
         ru.ru_stime.tv_usec;
}

void BM_PluginRunTenValues(benchmark::State& state) {
  Setup& s = GetSetup();
  const int64_t sent_before = s.sender.values_.load();
  const int64_t child_before = ChildCpuMicros();
  for (auto _ : state) control::PluginRun(s.item);
  const double runs = static_cast<double>(state.iterations());
  state.counters["child_cpu_ms"] = (ChildCpuMicros() - child_before) / 1000.0 / runs;
  // Ten values and the timeout point per run.
  state.counters["values_per_run"] = (s.sender.values_.load() - sent_before) / runs;
}
BENCHMARK(BM_PluginRunTenValues)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShTrue(benchmark::State& state) {
  GetSetup();
  const core::CmdLine cmd{{"sh", "-c", "true"}, true};
  const int64_t child_before = ChildCpuMicros();
  for (auto _ : state) {
    core::CmdResult r = core::CmdRunWithTimeout(cmd, std::chrono::seconds(10), 0);
    benchmark::DoNotOptimize(r);
  }
  state.counters["child_cpu_ms"] =
      (ChildCpuMicros() - child_before) / 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory now, in MiB.
double RssMib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
         (1 << 20);
}

// Peak resident memory since the last ResetPeakRss, in MiB.
double PeakRssMib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_FloodingPluginKilledAtTimeout(benchmark::State& state) {
  Setup& s = GetSetup();
  const double before = RssMib();
  ResetPeakRss();
  for (auto _ : state) control::PluginRun(s.flood);
  state.counters["rss_before_mib"] = before;
  state.counters["rss_peak_mib"] = PeakRssMib();
  state.counters["rss_after_mib"] = RssMib();
}
BENCHMARK(BM_FloodingPluginKilledAtTimeout)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
