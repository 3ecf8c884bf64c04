// Cost of answering the two self-statistics routes, without the network: building
// and encoding the statistics document (pools with a few addresses, the agent's
// own process read from /proc), and exposing a registry that holds what the
// agent's does on a host with 8 CPUs, 4 disks and 4 interfaces.
#include <benchmark/benchmark.h>

#include <string>

#include "api/exposition.h"
#include "api/stats.h"
#include "delivery/grpc_channel.h"
#include "delivery/grpc_pool.h"
#include "metrics/host_gauges.h"
#include "metrics/registry.h"

namespace {

// Four transfer pool entries on ports 7001 to 7004 each get a connection from DialPooled; the hbs
// pool gets only its address.
void BM_StatsDocument(benchmark::State& state) {
  delivery::GrpcCache transfer, hbs;
  for (int i = 0; i < 4; ++i) {
    const std::string addr = "127.0.0.1:" + std::to_string(7001 + i);
    transfer.mallocGrpcCache(addr);
    transfer.RestoreConn(delivery::GrpcConn(*delivery::DialPooled(addr), addr, 0, &transfer), addr);
  }
  hbs.mallocGrpcCache("127.0.0.1:7101");
  size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration both builds and encodes the document, so the timing includes reading the
    // agent's own process.
    std::string text = api::EncodeStats(api::BuildStats({transfer, hbs, api::Self()}));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Size of the last document encoded.
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatsDocument);

void BM_Exposition(benchmark::State& state) {
  metrics::Registry registry;
  metrics::HostGauges g;
  // If any registration fails the benchmark is skipped, so exposition is never timed over a
  // partial registry.
  if (!metrics::RegisterHostGauges(registry, g).ok() ||
      !metrics::RegisterMemoryGauges(registry, g).ok() ||
      !api::RegisterSelfMetrics(registry).ok()) {
    state.SkipWithError("registration failed");
    return;
  }
  // Eight CPUs times ten gauges give 80 series, labelled cpu0 to cpu7, with values from 12.5 to
  // 19.5.
  for (int c = 0; c < 8; ++c) {
    const std::string cpu = "cpu" + std::to_string(c);
    for (metrics::GaugeVec* v :
         {&g.cpu_usage, &g.cpu_idle, &g.cpu_user, &g.cpu_system, &g.cpu_iowait, &g.cpu_irq,
          &g.cpu_softirq, &g.cpu_nice, &g.cpu_steal, &g.cpu_guest}) {
      v->Set({cpu}, 12.5 + c);
    }
  }
  // Disks vda to vdd, mounted under /mnt, and interfaces eth0 to eth3; the df gauges take both
  // device and mount labels.
  for (int d = 0; d < 4; ++d) {
    const std::string dev = "vd" + std::string(1, static_cast<char>('a' + d));
    const std::string mount = "/mnt/" + dev;
    g.disk_io_util.Set({dev}, 3.5);
    g.disk_io_read_bytes.Set({dev}, 1e6);
    g.disk_df_free.Set({dev, mount}, 1e10);
    g.disk_df_used_percent.Set({dev, mount}, 42.1);
    g.net_in_bytes.Set({"eth" + std::to_string(d)}, 123456);
    g.net_out_bytes.Set({"eth" + std::to_string(d)}, 654321);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    // The registry is filled once before the loop, so each Expose renders the same series.
    std::string text = registry.Expose();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Exposition);

}  // namespace

// The library's macro provides main, which initialises and runs the benchmarks above.
BENCHMARK_MAIN();
