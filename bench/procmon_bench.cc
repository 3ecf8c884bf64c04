// One pass of the collector groups 1 and 3 (ports, watched processes, run states,
// busiest processes, TCP states) on this machine with ten watched processes and ten
// watched ports, beside the bare cost of the same shell commands run alone. CPU
// time counts the agent and its children (getrusage SELF + CHILDREN), since most
// of the work is in the tools the pass starts.
//
//   build/procmon_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "collect/port_metrics.h"
#include "collect/process_cpu_table.h"
#include "collect/process_metrics.h"
#include "collect/process_status.h"
#include "collect/socket_metrics.h"
#include "collect/top_metrics.h"
#include "collect/watched.h"
#include "core/cmd.h"
#include "core/log.h"
#include "host/process.h"
#include "host/ss.h"
#include "host/top.h"

namespace {

double CpuSeconds() {
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
         seconds(children.ru_stime);
}

// Ten watched names (some match several processes here, some none) and ten ports
// (one listens here); the CPU table holds every process, as the loops leave it.
void Prepare() {
  static bool done = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "procmon_bench_log").string();
    std::filesystem::create_directories(dir);
    if (!core::InitLogger(dir, "bench_", ".log", 50, "ERROR").ok()) std::abort();
    collect::SetMonitorProcesses({{"sh", 1},
                                  {"bash", 1},
                                  {"ninja", 1},
                                  {"clang++", 1},
                                  {"process_api", 1},
                                  {"python3", 1},
                                  {"--firecracker-init", 2},
                                  {"-j2", 2},
                                  {"nginx", 1},
                                  {"config.yaml", 2}});
    collect::SetPorts({2024, 22, 80, 443, 8080, 9090, 3306, 6379, 2181, 5353});
    for (int32_t pid : host::ListPids("/").value_or(std::vector<int32_t>{})) {
      collect::addProcessStat(pid, 0);
    }
    return true;
  }();
  (void)done;
}

void Report(benchmark::State& state, double cpu, double samples) {
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu * 1000 / n;
  state.counters["samples"] = samples;
}

void BM_Groups1And3Pass(benchmark::State& state) {
  Prepare();
  double cpu = 0;
  size_t samples = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    samples = 0;
    auto count = [&](const collect::Samples& s) { samples += s ? s->size() : 0; };
    count(collect::PortMetrics());
    count(collect::ProcessMetricsSafe());
    count(collect::ProcessStatus());
    count(collect::Top());
    count(collect::SocketStatSummaryMetrics());
    cpu += CpuSeconds() - start;
  }
  Report(state, cpu, static_cast<double>(samples));
}
BENCHMARK(BM_Groups1And3Pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The shell commands of one pass alone: the ten port pipelines, the TCP-state
// pipeline, top, and five open-descriptor counts.
void BM_BareCommands(benchmark::State& state) {
  Prepare();
  std::vector<std::string> commands;
  for (uint32_t port : *collect::Ports()) commands.push_back(host::PortPipeline(port));
  commands.emplace_back(host::kSocketSummaryPipeline);
  commands.emplace_back(host::kTopPipeline);
  for (int i = 0; i < 5; ++i) commands.push_back(host::FdCountPipeline("1"));
  double cpu = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    for (const std::string& c : commands) {
      benchmark::DoNotOptimize(
          core::GetCmdRunner().Run({{"sh", "-c", c}, false}, std::chrono::seconds(5)));
    }
    cpu += CpuSeconds() - start;
  }
  Report(state, cpu, 0);
}
BENCHMARK(BM_BareCommands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
