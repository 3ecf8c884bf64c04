// One pass of the collector groups 1 and 3 (ports, watched processes, run states,
// busiest processes, TCP states) on this machine with ten watched processes and ten
// watched ports, beside the bare cost of the same shell commands run alone. CPU
// time counts the agent and its children (getrusage SELF + CHILDREN), since most
// of the work is in the tools the pass starts.
//
// Then groups 1, 3 and 9, the CPU-table listing and the spool volume, each once
// with the native readers and once with the pipelines they replace (the readers
// are pointed at a root whose /proc is a plain file, so every one falls back), and
// a table of both side by side.
//
//   build/procmon_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "collect/agent_gauges.h"
#include "collect/agent_metrics.h"
#include "collect/filled_data_metrics.h"
#include "collect/port_metrics.h"
#include "collect/process_cpu_table.h"
#include "collect/process_metrics.h"
#include "collect/process_stat_update.h"
#include "collect/process_status.h"
#include "collect/socket_metrics.h"
#include "collect/top_metrics.h"
#include "collect/watched.h"
#include "core/cmd.h"
#include "core/log.h"
#include "core/clock.h"
#include "host/process.h"
#include "host/ps_aux.h"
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

// A root under which no native reader works: its /proc is a plain file.
const std::string& PipelineRoot() {
  static const std::string root = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "procmon_bench_no_proc").string();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/proc") << "";
    return dir;
  }();
  return root;
}

// A spool of twenty files of 256 KiB in two directories.
const std::string& SpoolDir() {
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "procmon_bench_spool").string();
    std::filesystem::create_directories(d + "/gray");
    for (int i = 0; i < 20; ++i) {
      std::ofstream(d + (i % 2 ? "/gray/" : "/") + std::to_string(1700000000 + i))
          << std::string(256 << 10, 'x');
    }
    return d;
  }();
  return dir;
}

struct Row {
  double pipelines_ms = 0;
  double native_ms = 0;
};
std::map<std::string, Row>& Rows() {
  static auto* rows = new std::map<std::string, Row>;
  return *rows;
}

// Runs `pass` with the readers at "/" (native) or at PipelineRoot() (pipelines).
void Compare(benchmark::State& state, const std::string& row,
             const std::function<size_t(const std::string&)>& pass) {
  Prepare();
  const bool native = state.range(0) == 1;
  const std::string root = native ? std::string("/") : PipelineRoot();
  double cpu = 0;
  size_t samples = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    samples = pass(root);
    cpu += CpuSeconds() - start;
  }
  Report(state, cpu, static_cast<double>(samples));
  const double ms = cpu * 1000 / static_cast<double>(state.iterations());
  (native ? Rows()[row].native_ms : Rows()[row].pipelines_ms) = ms;
}

size_t Count(const collect::Samples& s) { return s ? s->size() : 0; }

void BM_Group1(benchmark::State& state) {
  Compare(state, "group 1 (ports, processes, run states)", [](const std::string& root) {
    return Count(collect::PortMetricsAt(root, *collect::Ports())) +
           Count(collect::ProcessMetricsSafe()) + Count(collect::ProcessStatus());
  });
}
void BM_Group3(benchmark::State& state) {
  Compare(state, "group 3 (top, TCP states)", [](const std::string& root) {
    return Count(collect::TopAt(root)) + Count(collect::SocketStatSummaryMetricsAt(root));
  });
}
// Group 3 less `top` itself, which stays a pipeline in both: the TCP states and
// the descriptor counts of five processes.
void BM_Group3WithoutTop(benchmark::State& state) {
  Compare(state, "group 3 without top (TCP states, 5 fd counts)", [](const std::string& root) {
    static const std::vector<int32_t> five = [] {
      std::vector<int32_t> pids = host::ListPids("/").value_or(std::vector<int32_t>{});
      pids.resize(std::min<size_t>(pids.size(), 5));
      return pids;
    }();
    size_t n = Count(collect::SocketStatSummaryMetricsAt(root));
    for (int32_t pid : five) {
      absl::StatusOr<int64_t> entries = host::CountFdEntries(root, pid);
      if (!entries.ok()) {
        core::CmdResult r = core::GetCmdRunner().Run(
            {{"sh", "-c", host::FdCountPipeline(std::to_string(pid))}, false},
            std::chrono::seconds(5));
        n += r.out.empty() ? 0 : 1;
      } else {
        n += 1;
      }
    }
    return n;
  });
}
void BM_Group9(benchmark::State& state) {
  Compare(state, "group 9 (agent, updater)", [](const std::string& root) {
    collect::AgentGauges gauges;
    return Count(collect::AgentMetricsWith(root, static_cast<int32_t>(::getpid()),
                                           collect::GProcessCPUMap(), gauges));
  });
}
void BM_CpuTableListing(benchmark::State& state) {
  Compare(state, "CPU-table listing (ps aux)", [](const std::string& root) {
    absl::StatusOr<std::string> text = host::PsAuxText(root, core::NowUnix());
    if (!text.ok()) text = core::getCmdOutBytes("ps aux");
    return collect::PsPids(text.value_or(""), *collect::MonitorProcesses()).size();
  });
}
void BM_SpoolVolume(benchmark::State& state) {
  Compare(state, "spool volume (du -b)", [](const std::string& root) {
    if (root == "/") {
      collect::AgentGauges gauges;
      return Count(collect::FilledDataMetricsWith(SpoolDir(), gauges));
    }
    return static_cast<size_t>(collect::SpoolMiBByPipeline(SpoolDir()) > 0);
  });
}
BENCHMARK(BM_Group1)->ArgName("native")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Group3)->ArgName("native")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Group3WithoutTop)->ArgName("native")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Group9)->ArgName("native")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CpuTableListing)->ArgName("native")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_SpoolVolume)->ArgName("native")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Rows().empty()) return 0;
  std::printf("\nCPU per pass (agent + children), pipelines against native readers:\n");
  std::printf("%-42s %14s %12s %8s\n", "", "pipelines ms", "native ms", "ratio");
  for (const auto& [name, row] : Rows()) {
    const double ratio = row.native_ms > 0 ? row.pipelines_ms / row.native_ms : 0;
    std::printf("%-42s %14.2f %12.3f %7.0fx\n", name.c_str(), row.pipelines_ms, row.native_ms,
                ratio);
  }
  return 0;
}
