// Lines per second that callers can hand to the agent log at INFO, with one caller
// and with four at once. The writer thread does every file write; a caller only
// formats its line and queues it (waiting when the 1000-line queue is full, so the
// steady rate is bounded by the writer).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log.h"

namespace {

std::string BenchDir() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "log-bench-XXXXXX").string();
    ::mkdtemp(tmpl.data());
    if (!core::InitLogger(tmpl, "bench_", ".log", 50, "INFO").ok()) std::abort();
    return tmpl;
  }();
  return dir;
}

void BM_LogInfo(benchmark::State& state) {
  BenchDir();
  int64_t i = 0;
  for (auto _ : state) {
    INFOF("[bench][BM_LogInfo] value:%d name:%s", i++, "sys.host.cpu.usage");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) core::FlushLogger();
}
BENCHMARK(BM_LogInfo)->Threads(1)->Threads(4)->UseRealTime();

void BM_LogDebugFiltered(benchmark::State& state) {
  BenchDir();
  for (auto _ : state) DEBUGF("[bench] dropped %d", 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogDebugFiltered);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  core::FlushLogger();
  std::filesystem::remove_all(BenchDir());
  return 0;
}
