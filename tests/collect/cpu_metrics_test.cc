/*
 * Tests CpuHistory and CpuMetricsOf. The history keeps the newest and previous /proc/stat readings
 * for each CPU label. The metrics turn the tick differences between those readings into percentage
 * shares per label, plus four host-wide counts of CPUs whose softirq share reaches 50, 70, 85 and
 * 90. Samples are rounded to one decimal while HostGauges keep the exact share, and a label with
 * no previous reading, a zero-tick window or falling counters is left out of a pass.
 */
#include "collect/cpu_metrics.h"

#include <gtest/gtest.h>

#include <map>

#include "core/log.h"
#include "support/host_tree.h"
#include "support/log_capture.h"

namespace collect {
namespace {

using test::LogCapture;

// A reading with the given CPU lines ("cpu0 100 0 50 850").
host::ProcStat Reading(std::initializer_list<const char*> lines) {
  // Readings with only four counters rely on the missing trailing fields being read as zero.
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\n";
  return host::ParseProcStat(text);
}

// Samples keyed by "metric|tags".
std::map<std::string, double> ByKey(const std::vector<metrics::MetricValue>& v) {
  std::map<std::string, double> out;
  // Threshold counts have empty tags, so their keys end in "|".
  for (const auto& mv : v) out[mv.Metric + "|" + mv.Tags] = mv.Value;
  return out;
}

TEST(CpuMetricsTest, EmptyBeforeTwoReadings) {
  CpuHistory h;
  metrics::HostGauges g;
  EXPECT_FALSE(h.Prepared());
  EXPECT_TRUE(CpuMetricsOf(h, g).empty());
  h.Update(Reading({"cpu0 1 0 1 8"}));
  EXPECT_FALSE(h.Prepared());
  EXPECT_TRUE(CpuMetricsOf(h, g).empty());
}

TEST(CpuMetricsTest, SharesOfTheWindowRoundedToOneDecimal) {
  CpuHistory h;
  metrics::HostGauges g;
  // Between the readings user rises 30, system 10 and idle 50, a 90-tick window: usage is (90 -
  // 50) / 90 = 44.4, idle 55.6, user 33.3 and system 11.1.
  h.Update(Reading({"cpu0 100 0 50 850 0 0 0 0 0"}));
  h.Update(Reading({"cpu0 130 0 60 900 0 0 0 0 0"}));
  std::vector<metrics::MetricValue> out = CpuMetricsOf(h, g);
  // cpu0's ten shares come first, followed by the four untagged softirq counts.
  ASSERT_EQ(out.size(), 14u);
  const char* order[] = {"sys.host.cpu.usage",   "sys.host.cpu.iowait", "sys.host.cpu.irq",
                         "sys.host.cpu.softirq", "sys.host.cpu.idle",   "sys.host.cpu.user",
                         "sys.host.cpu.nice",    "sys.host.cpu.system", "sys.host.cpu.steal",
                         "sys.host.cpu.guest"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(out[i].Metric, order[i]);
    EXPECT_EQ(out[i].Tags, "cpu=cpu0");
    EXPECT_EQ(out[i].MetricType, "gauge");
  }
  EXPECT_EQ(out[0].Value, 44.4);
  EXPECT_EQ(out[4].Value, 55.6);
  EXPECT_EQ(out[5].Value, 33.3);
  EXPECT_EQ(out[7].Value, 11.1);
  EXPECT_EQ(out[1].Value, 0);
  for (int i = 10; i < 14; ++i) {
    EXPECT_EQ(out[i].Tags, "");
    EXPECT_EQ(out[i].Value, 0);
  }
  EXPECT_EQ(out[10].Metric, "sys.host.cpu.softirq.higher50");
  EXPECT_EQ(out[13].Metric, "sys.host.cpu.softirq.higher90");
  // Gauges hold the unrounded share.
  EXPECT_DOUBLE_EQ(*g.cpu_usage.Get({"cpu0"}), 100.0 * 40 / 90);
  EXPECT_DOUBLE_EQ(*g.cpu_user.Get({"cpu0"}), 100.0 * 30 / 90);
  // The softirq count gauges use the single label "cpu".
  EXPECT_EQ(*g.cpu_softirq_higher50.Get({"cpu"}), 0);
}

TEST(CpuMetricsTest, AStalledCpuKeepsItsPreviousWindow) {
  CpuHistory h;
  metrics::HostGauges g;
  h.Update(Reading({"cpu0 100 0 50 850", "cpu1 100 0 50 850"}));
  h.Update(Reading({"cpu0 130 0 60 900", "cpu1 200 0 50 850"}));
  // cpu0's counters do not move in the next second; cpu1's do.
  h.Update(Reading({"cpu0 130 0 60 900", "cpu1 200 0 150 850"}));
  auto got = ByKey(CpuMetricsOf(h, g));
  EXPECT_EQ(got["sys.host.cpu.usage|cpu=cpu0"], 44.4);
  EXPECT_EQ(got["sys.host.cpu.idle|cpu=cpu0"], 55.6);
  // cpu1's system counter rose by 100 of the 100 ticks between the last two readings.
  EXPECT_EQ(got["sys.host.cpu.system|cpu=cpu1"], 100);
  // Still stalled a second later: the same window again.
  h.Update(Reading({"cpu0 130 0 60 900", "cpu1 200 0 250 850"}));
  got = ByKey(CpuMetricsOf(h, g));
  EXPECT_EQ(got["sys.host.cpu.usage|cpu=cpu0"], 44.4);
  // cpu0's previous entry is still the first reading rather than the stalled one, which is how its
  // window stays at 44.4.
  auto [newest, previous] = h.Get();
  EXPECT_EQ(newest->Cpus.at("cpu0").User, 130u);
  EXPECT_EQ(previous->Cpus.at("cpu0").User, 100u);
}

TEST(CpuMetricsTest, IdenticalFirstReadingsGiveNanForEveryLabel) {
  LogCapture log;
  CpuHistory h;
  metrics::HostGauges g;
  // Every counter is equal in both readings, so each label's window is zero ticks. The 1000 in the
  // log is the cumulative total 100 + 0 + 50 + 850.
  h.Update(Reading({"cpu 100 0 50 850", "cpu0 100 0 50 850"}));
  h.Update(Reading({"cpu 100 0 50 850", "cpu0 100 0 50 850"}));
  std::vector<metrics::MetricValue> out = CpuMetricsOf(h, g);
  // Only the four softirq counts remain, each of them zero.
  ASSERT_EQ(out.size(), 4u);
  for (const auto& mv : out) EXPECT_EQ(mv.Value, 0);
  EXPECT_EQ(log.Count("[ERROR][funcs][CpuMetrics] Value nan exist. cpu: cpu0, total: 1000 \n"), 1u)
      << log.Text();
  EXPECT_EQ(log.Count("[ERROR][funcs][CpuMetrics] Value nan exist. cpu: cpu, total: 1000 \n"), 1u);
  EXPECT_FALSE(g.cpu_usage.Get({"cpu0"}).has_value());
}

TEST(CpuMetricsTest, SoftirqThresholdsCountCpusButNotTheAggregateLine) {
  CpuHistory h;
  metrics::HostGauges g;
  // Over 100 ticks: cpu3 50 softirq, cpu4 90, the aggregate line 50.
  h.Update(Reading({"cpu 0 0 0 0 0 0 0", "cpu3 0 0 0 0 0 0 0", "cpu4 0 0 0 0 0 0 0"}));
  // The fields run user, nice, system, idle, iowait, irq, softirq, so cpu3 spends 50 of 100 ticks
  // in softirq and cpu4 spends 90.
  h.Update(Reading({"cpu 0 0 0 50 0 0 50", "cpu3 0 0 0 50 0 0 50", "cpu4 0 0 0 10 0 0 90"}));
  auto got = ByKey(CpuMetricsOf(h, g));
  EXPECT_EQ(got["sys.host.cpu.softirq|cpu=cpu3"], 50);
  EXPECT_EQ(got["sys.host.cpu.softirq|cpu=cpu"], 50);
  // A share equal to a threshold counts, so cpu3 at 50 and cpu4 at 90 make two. The aggregate
  // "cpu" line, also at 50, is not counted, or this would be three.
  EXPECT_EQ(got["sys.host.cpu.softirq.higher50|"], 2);
  EXPECT_EQ(got["sys.host.cpu.softirq.higher70|"], 1);
  EXPECT_EQ(got["sys.host.cpu.softirq.higher85|"], 1);
  EXPECT_EQ(got["sys.host.cpu.softirq.higher90|"], 1);
  EXPECT_EQ(*g.cpu_softirq_higher50.Get({"cpu"}), 2);
}

TEST(CpuMetricsTest, ACpuThatCameOnlineIsSkippedUntilReadTwice) {
  CpuHistory h;
  metrics::HostGauges g;
  h.Update(Reading({"cpu0 100 0 50 850"}));
  // cpu1 has no earlier reading, so only cpu0's ten samples and the four counts appear.
  h.Update(Reading({"cpu0 130 0 60 900", "cpu1 5 0 5 90"}));
  auto got = ByKey(CpuMetricsOf(h, g));
  EXPECT_EQ(got.size(), 14u);
  EXPECT_FALSE(got.count("sys.host.cpu.usage|cpu=cpu1"));
  h.Update(Reading({"cpu0 160 0 70 950", "cpu1 15 0 5 180"}));
  got = ByKey(CpuMetricsOf(h, g));
  // cpu1 moved 10 user and 90 idle ticks, so 10 of 100 ticks were busy.
  EXPECT_EQ(got["sys.host.cpu.usage|cpu=cpu1"], 10);
}

TEST(CpuMetricsTest, IowaitGoingBackwardsGivesZeroAndWarns) {
  LogCapture log;
  CpuHistory h;
  metrics::HostGauges g;
  h.Update(Reading({"cpu0 100 0 50 850 40"}));
  // Iowait falls from 40 to 30. Its share is expected to be zero, with exactly one warning naming
  // the two history entries.
  h.Update(Reading({"cpu0 130 0 60 900 30"}));
  auto got = ByKey(CpuMetricsOf(h, g));
  EXPECT_EQ(got["sys.host.cpu.iowait|cpu=cpu0"], 0);
  EXPECT_EQ(log.Count("[WARN][funcs][cpuIowait] procStatHistory[0].Cpu.Iowait is less than "
                      "procStatHistory[1].Cpu.Iowait"),
            1u);
}

TEST(CpuMetricsTest, ALabelWhoseCountersWentBackSendsNothingForThatPass) {
  // cpu1's line before and after; fields: user nice system idle iowait irq softirq
  // steal guest.
  struct Case {
    const char* what;
    const char* before;
    const char* after;
  } cases[] = {
      {"idle", "cpu1 100 0 50 850", "cpu1 300 0 100 800"},
      {"steal", "cpu1 100 0 50 850 0 0 0 40", "cpu1 130 0 60 900 0 0 0 10"},
      {"user", "cpu1 100 0 50 850", "cpu1 90 0 60 900"},
      {"nice", "cpu1 100 20 50 850", "cpu1 130 10 60 900"},
      {"system", "cpu1 100 0 50 850", "cpu1 130 0 40 900"},
      {"irq", "cpu1 100 0 50 850 0 9", "cpu1 130 0 60 900 0 3"},
      {"softirq", "cpu1 100 0 50 850 0 0 9", "cpu1 130 0 60 900 0 0 3"},
      {"guest", "cpu1 100 0 50 850 0 0 0 0 30", "cpu1 130 0 60 900 0 0 0 0 10"},
      {"every counter (a reset)", "cpu1 100 0 50 850 5 5 5 5", "cpu1 1 0 1 8 0 0 0 0"},
  };
  // Each case starts with a fresh history and log, so its single debug line and its missing cpu1
  // samples are counted on their own, while cpu0 stays unaffected.
  for (const Case& c : cases) {
    LogCapture log;
    CpuHistory h;
    metrics::HostGauges g;
    h.Update(Reading({"cpu0 100 0 50 850", c.before}));
    h.Update(Reading({"cpu0 130 0 60 900", c.after}));
    auto got = ByKey(CpuMetricsOf(h, g));
    EXPECT_EQ(got.size(), 14u) << c.what;  // cpu0's ten and the four counts
    EXPECT_EQ(got["sys.host.cpu.usage|cpu=cpu0"], 44.4) << c.what;
    EXPECT_FALSE(got.count("sys.host.cpu.usage|cpu=cpu1")) << c.what;
    EXPECT_FALSE(g.cpu_idle.Get({"cpu1"}).has_value()) << c.what;
    EXPECT_EQ(log.Count("[DEBUG][funcs][CpuMetrics] cpu cpu1 counters went backwards"), 1u)
        << c.what << "\n"
        << log.Text();
  }
}

TEST(CpuMetricsTest, TheNextPassWorksFromTheReadingAfterAReset) {
  CpuHistory h;
  metrics::HostGauges g;
  h.Update(Reading({"cpu1 100 0 50 850"}));
  // Every counter is below the first reading, so cpu1 sends nothing this pass.
  h.Update(Reading({"cpu1 10 0 5 85"}));
  EXPECT_EQ(CpuMetricsOf(h, g).size(), 4u);
  // This pass is measured from the reset reading: user 30, system 10 and idle 50, the same 44.4 /
  // 55.6 split as before.
  h.Update(Reading({"cpu1 40 0 15 135"}));
  auto got = ByKey(CpuMetricsOf(h, g));
  EXPECT_EQ(got["sys.host.cpu.usage|cpu=cpu1"], 44.4);
  EXPECT_EQ(got["sys.host.cpu.idle|cpu=cpu1"], 55.6);
}

TEST(CpuMetricsTest, HistoryUpdateFromTheFixtureAndAMissingFile) {
  LogCapture log;
  CpuHistory h;
  ASSERT_TRUE(UpdateCpuStat(h, test::FixtureRoot("host-6.18")).ok());
  test::HostTree empty;
  // An empty tree has no /proc/stat, so the update fails and logs once.
  EXPECT_FALSE(UpdateCpuStat(h, empty.root()).ok());
  EXPECT_EQ(log.Count("[ERROR][funcs][CurrentProcStat] read /proc/stat failed: "), 1u);
  auto [newest, previous] = h.Get();
  ASSERT_TRUE(newest.has_value());  // the failed reading left the history alone
  EXPECT_FALSE(previous.has_value());
  // The fixture's reading holds three CPU labels.
  EXPECT_EQ(newest->Cpus.size(), 3u);
}

}  // namespace
}  // namespace collect
