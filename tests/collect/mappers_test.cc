/*
 * Tests MappersFor, which turns a GlobalConfig into groups of named collectors, each group with
 * its collection interval in seconds. Shape flattens the groups into (function name, interval)
 * pairs so that order and intervals can be compared in one check.
 */
#include "collect/mappers.h"

#include <gtest/gtest.h>

namespace collect {
namespace {

std::vector<std::pair<std::string, int64_t>> Shape(const std::vector<FuncsAndInterval>& m) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const FuncsAndInterval& g : m) {
    // One pair is produced per collector, each tagged with its group's interval.
    for (const NamedCollector& c : g.Fs) out.emplace_back(GetFunctionName(c), g.Interval);
  }
  return out;
}

TEST(MappersTest, GroupsInOrderWithTheirIntervals) {
  core::GlobalConfig c;
  c.interval.diskio = 1;
  c.interval.load = 2;
  c.interval.mem = 3;
  c.interval.cpu = 4;
  c.interval.net.Set(5);
  c.interval.agent.Set(6);
  c.transfer.interval.Set(30);
  // Collectors with no interval of their own here report at 30, the transfer interval set above.
  std::vector<std::pair<std::string, int64_t>> want = {
      {"PortMetrics", 30},    {"ProcessMetricsSafe", 30},       {"ProcessStatus", 30},
      {"IOStatsMetrics", 1},  {"Top", 30},                      {"SocketStatSummaryMetrics", 30},
      {"LoadAvgMetrics", 2},  {"MemMetrics", 3},                {"CpuMetrics", 4},
      {"NetMetrics", 5},      {"DfMetrics", 30},                {"AgentMetrics", 6},
      {"ProcessPercent", 30}, {"AgentAddrResolution", 30},      {"AgentRetry", 30},
      {"FilledDataMetrics", 30}, {"KernelLog", 30},             {"OpenFileNum", 30}};
  EXPECT_EQ(Shape(MappersFor(c)), want);
}

TEST(MappersTest, MissingZeroOrNegativeIntervalsAre60) {
  core::GlobalConfig c;
  c.interval.cpu = 0;
  c.interval.mem = -5;
  for (const auto& [name, interval] : Shape(MappersFor(c))) {
    // Zero, negative and unset intervals all fall back to 60, including for collectors that follow
    // the unset transfer interval.
    EXPECT_EQ(interval, 60) << name;
  }
}

TEST(MappersTest, EveryCollectorIsCallable) {
  for (const FuncsAndInterval& g : MappersFor(core::GlobalConfig{})) {
    // A default-constructed config still gives every collector a non-empty callable.
    for (const NamedCollector& c : g.Fs) EXPECT_TRUE(static_cast<bool>(c.fn)) << c.name;
  }
}

}  // namespace
}  // namespace collect
