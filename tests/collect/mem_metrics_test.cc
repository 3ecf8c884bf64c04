/*
 * Tests the memory collector. ComputeMemFigures derives used, free, swap and percentage figures
 * from parsed /proc/meminfo values. MemMetricsAt reads that file under a root, sends eight samples
 * and sets the host gauges. On its first successful pass it also registers the gauges with a
 * Registry. Meminfo builds the input text in kB, with an optional MemAvailable line.
 */
#include "collect/mem_metrics.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace collect {
namespace {

using test::HostTree;

// Each value is written as a "<name>: <n> kB" line; with_avail false leaves out the MemAvailable
// line entirely.
std::string Meminfo(uint64_t total, uint64_t free, uint64_t avail, uint64_t buffers,
                    uint64_t cached, uint64_t swap_total, uint64_t swap_free, bool with_avail) {
  std::string s =
      "MemTotal: " + std::to_string(total) + " kB\nMemFree: " + std::to_string(free) + " kB\n";
  if (with_avail) s += "MemAvailable: " + std::to_string(avail) + " kB\n";
  s += "Buffers: " + std::to_string(buffers) + " kB\nCached: " + std::to_string(cached) +
       " kB\nSwapTotal: " + std::to_string(swap_total) +
       " kB\nSwapFree: " + std::to_string(swap_free) + " kB\n";
  return s;
}

TEST(MemMetricsTest, UsesMemAvailableWhenPresent) {
  HostTree t;
  t.Write("/proc/meminfo", Meminfo(8000000, 1000000, 2000000, 1, 1, 1000, 250, true));
  metrics::HostGauges g;
  metrics::Registry r;
  Samples s = MemMetricsAt(t.root(), g, r);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 8u);
  // MemAvailable 2000000 of 8000000 gives free 2000000, used 6000000, free 25% and used 75%. Swap
  // of 250 free out of 1000 gives 750 used and 25/75%.
  const std::pair<const char*, double> want[] = {
      {"sys.host.memory.used", 6000000},         {"sys.host.memory.free", 2000000},
      {"sys.host.memory.swap.used", 750},        {"sys.host.memory.swap.free", 250},
      {"sys.host.memory.free.percent", 25},      {"sys.host.memory.used.percent", 75},
      {"sys.host.memory.swap.free.percent", 25}, {"sys.host.memory.swap.used.percent", 75}};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*s)[i].Metric, want[i].first);
    EXPECT_EQ((*s)[i].Value, want[i].second) << want[i].first;
    EXPECT_EQ((*s)[i].Tags, "");
  }
  EXPECT_EQ(g.memory_used.Get(), 6000000);
  EXPECT_EQ(g.memory_free_percent.Get(), 25);
}

TEST(MemMetricsTest, WithoutMemAvailableFreeIsFreePlusBuffersPlusCached) {
  MemFigures f =
      ComputeMemFigures(host::ParseMeminfo(Meminfo(3000, 1000, 0, 100, 200, 0, 0, false)));
  // Free is 1000 + 100 buffers + 200 cached = 1300, and used is 3000 - 1300 = 1700. 1300/3000 is
  // 43.33%, which rounds to 43.3.
  EXPECT_EQ(f.free, 1300u);
  EXPECT_EQ(f.used, 1700u);
  EXPECT_EQ(f.free_percent, 43.3);
  EXPECT_EQ(f.used_percent, 56.7);
  // The same with a MemAvailable line of 0, as a kernel that lacks it would give.
  EXPECT_EQ(
      ComputeMemFigures(host::ParseMeminfo(Meminfo(3000, 1000, 0, 100, 200, 0, 0, true))).free,
      1300u);
}

TEST(MemMetricsTest, NoSwapAndNoTotalGiveZeroPercentages) {
  // Zero totals must not be divided by, so every percentage comes out 0.
  MemFigures f = ComputeMemFigures(host::ParseMeminfo(Meminfo(0, 0, 0, 0, 0, 0, 0, true)));
  EXPECT_EQ(f.free_percent, 0);
  EXPECT_EQ(f.used_percent, 0);
  EXPECT_EQ(f.swap_free_percent, 0);
  EXPECT_EQ(f.swap_used_percent, 0);
}

TEST(MemMetricsTest, GaugesAppearInTheExpositionAfterTheFirstPass) {
  HostTree t;
  metrics::HostGauges g;
  metrics::Registry r;
  EXPECT_EQ(r.Expose().find("sys_host_memory_"), std::string::npos);
  {
    test::LogCapture log;
    // A failed read leaves the gauges unregistered, as the next check confirms.
    EXPECT_FALSE(MemMetricsAt(t.root(), g, r).has_value());  // no file yet
    EXPECT_EQ(log.Count("[ERROR][funcs][MemMetrics] get memory info failed: "), 1u);
  }
  EXPECT_FALSE(r.IsRegistered("sys_host_memory_used"));
  t.Write("/proc/meminfo", Meminfo(8000000, 1000000, 2000000, 1, 1, 0, 0, true));
  ASSERT_TRUE(MemMetricsAt(t.root(), g, r).has_value());
  std::string text = r.Expose();
  // The exposition replaces dots with underscores and prints 6000000 as 6e+06.
  EXPECT_NE(text.find("sys_host_memory_used 6e+06\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sys_host_memory_used_percent 75\n"), std::string::npos);
  test::LogCapture log;
  // A second successful pass must not register the gauges again.
  ASSERT_TRUE(MemMetricsAt(t.root(), g, r).has_value());  // no second registration
  EXPECT_EQ(log.Count("register memory gauges failed"), 0u);
}

TEST(MemMetricsTest, ReadsTheFixture) {
  metrics::HostGauges g;
  metrics::Registry r;
  Samples s = MemMetricsAt(test::FixtureRoot("host-6.18"), g, r);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size(), 8u);
  // Index 2 is sys.host.memory.swap.used.
  EXPECT_EQ((*s)[2].Value, 0);  // the host has no swap
}

}  // namespace
}  // namespace collect
