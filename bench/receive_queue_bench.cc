// The receive queue and the batcher: resident memory of a process with 100,000
// values waiting in the queue and with none, and the throughput from Put through
// the consumer and the batcher (package.size 1000) to a sender that only counts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "bench_values.h"
#include "core/config.h"
#include "core/log.h"
#include "delivery/receive_data.h"
#include "delivery/transfer_sender.h"
#include "support/test_clock.h"

namespace {

class CountingSender final : public delivery::TransferSender {
 public:
  absl::Status Update(const std::vector<metrics::MetricValue>& values, int) override {
    count_.fetch_add(values.size(), std::memory_order_relaxed);
    return absl::OkStatus();
  }
  absl::Status UpdateGary(const std::vector<metrics::MetricValue>&) override {
    return absl::OkStatus();
  }
  size_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<size_t> count_{0};
};

// A line of /proc/self/status in kB ("VmRSS", "RssAnon").
double StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return -1;
}

void Configure(int64_t size, int64_t queuelen) {
  auto cfg = std::make_shared<core::GlobalConfig>();
  cfg->package.size = size;
  cfg->package.frequency = 10;
  cfg->package.queuelen = queuelen;
  cfg->resend.enabled = false;
  core::SetConfig(cfg);
}

void BM_QueueResidentMemory(benchmark::State& state) {
  const size_t waiting = static_cast<size_t>(state.range(0));
  Configure(1000, 100000);
  double rss = 0, anon = 0;
  for (auto _ : state) {
    delivery::ReceiveData data(100000);
    for (size_t i = 0; i < waiting; ++i) data.Put(bench::RealisticValue(i));
    state.PauseTiming();
    rss = StatusKb("VmRSS");
    anon = StatusKb("RssAnon");
    state.ResumeTiming();
  }
  state.counters["VmRSS_kB"] = rss;
  state.counters["RssAnon_kB"] = anon;
}
// The empty case runs first, in a process that has not yet held any values.
BENCHMARK(BM_QueueResidentMemory)
    ->Arg(0)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_QueueToSender(benchmark::State& state) {
  const size_t n = 1000000;
  Configure(1000, 100000);
  // Sleeps pass at once, so the consumer starts without its random delay; the
  // batcher's timer is not started here.
  test::TestClock clock;
  CountingSender sender;
  delivery::SetTransferSender(&sender);
  const auto values = bench::RealisticValues(n);
  size_t total = 0;
  {
    delivery::ReceiveData data(100000);
    data.StoreMetricValue();
    for (auto _ : state) {
      state.PauseTiming();
      auto copy = values;
      state.ResumeTiming();
      for (auto& v : copy) data.Put(std::move(v));
      total += n;
      while (sender.count() < total) std::this_thread::yield();
    }
  }
  delivery::SetTransferSender(nullptr);
  state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_QueueToSender)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  core::SetLogLevel("ERROR");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
