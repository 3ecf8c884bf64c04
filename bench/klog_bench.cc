// CPU cost of the kernel-log follower while a system log grows by 10,000 kernel
// lines per second (one in a hundred matching a rule) for three seconds, with one
// keyword rule and with ten. Every processed line is parsed, matched against every
// rule and rewrites the position file. Figures: the follower thread's CPU time
// (getrusage RUSAGE_THREAD) as a share of one processor and per line, and the whole
// process's CPU (RUSAGE_SELF), which also holds the writer thread.
//
//   build/klog_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "collect/kernel_log_follow.h"
#include "collect/kernel_log_record.h"
#include "core/file.h"
#include "core/log.h"
#include "support/temp_dir.h"
#include "telvanor3.pb.h"

namespace {

constexpr int kLinesPerSecond = 10000;
constexpr int kSeconds = 3;
constexpr int kBatch = 100;  // lines per write, one write every 10 ms

double CpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Line(int n) {
  const bool hit = n % 100 == 0;
  return "Jan 12 10:11:12 host kernel: [12345." + std::to_string(100000 + n % 900000) + "] " +
         (hit ? "Out of memory: Killed process " : "usb 1-1: new high-speed USB device number ") +
         std::to_string(n);
}

void SetRules(core::KlogConfCache& cache, int count) {
  static const char* kPatterns[] = {
      "EXT4-fs error", "I/O error", "Buffer I/O error on dev \\w+", "blk_update_request: .*error",
      "soft lockup", "hung_task_timeout_secs", "NMI watchdog", "Call Trace",
      "segfault at [0-9a-f]+", "Out of memory"};
  telvanor3::KernelLogConfResponse rsp;
  for (int i = 10 - count; i < 10; ++i) {
    auto* c = rsp.add_klogconfs();
    c->set_name(kPatterns[i]);
    c->set_shortname("r" + std::to_string(i));
  }
  cache.UpdateKlogConfCache(rsp);
}

void BM_KernelLogFollower(benchmark::State& state) {
  test::TempDir dir;
  if (!core::InitLogger(dir.path(), "bench_", ".log", 50, "ERROR").ok()) std::abort();
  core::KlogConfCache rules;
  SetRules(rules, static_cast<int>(state.range(0)));
  collect::kernelLogAlarm alarms;
  collect::KernelLogTask task{dir.path(), &rules, &alarms, [] { return true; }};
  const std::string messages = dir.file("messages");
  std::ofstream(messages).close();
  const std::string last = Line(kLinesPerSecond * kSeconds);

  for (auto _ : state) {
    core::FileFollower follower(messages);
    std::atomic<double> follower_cpu{0};
    std::thread follow([&] {
      const double start = CpuSeconds(RUSAGE_THREAD);
      collect::FollowKernelLog(task, follower);
      follower_cpu = CpuSeconds(RUSAGE_THREAD) - start;
    });
    const double process_start = CpuSeconds(RUSAGE_SELF);
    const auto wall_start = std::chrono::steady_clock::now();
    std::ofstream out(messages, std::ios::app);
    auto next = wall_start;
    for (int n = 1; n <= kLinesPerSecond * kSeconds;) {
      std::string batch;
      for (int i = 0; i < kBatch; ++i) batch += Line(n++) + "\n";
      out << batch << std::flush;
      next += std::chrono::milliseconds(1000 * kBatch / kLinesPerSecond);
      std::this_thread::sleep_until(next);
    }
    // Bounded wait for the follower to reach the last line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto rec = core::ToString(collect::KernelRecordPath(dir.path()));
      if (rec.ok() && *rec == last) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    follower.Stop();
    follow.join();
    const double process_cpu = CpuSeconds(RUSAGE_SELF) - process_start;
    const double lines = kLinesPerSecond * kSeconds;
    state.counters["follower_cpu_pct"] = 100 * follower_cpu / wall;
    state.counters["follower_us_per_line"] = 1e6 * follower_cpu / lines;
    state.counters["process_cpu_pct"] = 100 * process_cpu / wall;
    double firings = 0;
    for (const auto& v : alarms.Collect(*rules.GetItems())) firings += v.Value;
    state.counters["firings"] = firings;
    std::ofstream(messages, std::ios::trunc).close();
    std::remove(collect::KernelRecordPath(dir.path()).c_str());
  }
}
BENCHMARK(BM_KernelLogFollower)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
