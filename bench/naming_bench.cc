// The cost of one service-instance lookup (naming::GetInstance), which sits on every
// transfer send: one thread alone, and four threads at once sharing the read lock.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "naming/name_container.h"

namespace {

// "transferns" with 20 instances, as a mid-sized transfer pool.
void FillOnce() {
  static const bool filled = [] {
    std::vector<std::string> paths;
    std::vector<std::shared_ptr<const naming::NameNodeContent>> nodes;
    for (int i = 0; i < 20; ++i) {
      paths.push_back("/telvanor3/transfer/instance-" + std::to_string(i));
      auto node = std::make_shared<naming::NameNodeContent>();
      node->set_ip("10.0.0." + std::to_string(i + 1));
      node->set_port(8433);
      nodes.push_back(std::move(node));
    }
    naming::GetNameContainer().SetNameBatch(naming::kTransferNs, paths, nodes);
    return true;
  }();
  (void)filled;
}

void BM_GetInstance(benchmark::State& state) {
  FillOnce();
  for (auto _ : state) {
    std::optional<naming::Instance> instance = naming::GetInstance(naming::kTransferNs);
    benchmark::DoNotOptimize(instance);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetInstance)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
