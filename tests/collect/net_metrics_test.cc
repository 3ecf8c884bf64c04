/*
 * Tests the network collector. IfHistory keeps a pair of readings per interface, fed through
 * Update. NetMetricsOf turns each pair into per-second rates, drop counts and percentages tagged
 * iface=<name>, and sets the host gauges. UpdateIfStats reads /proc/net/dev under a root and keeps
 * interfaces whose names start with a given prefix, or all interfaces when there are no prefixes,
 * provided they have carried packets. An interface reports only with two readings at least a
 * second apart whose counters did not go back.
 */
#include "collect/net_metrics.h"

#include <gtest/gtest.h>

#include <map>

#include "core/log.h"
#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace collect {
namespace {

using std::chrono::seconds;

// Readings are timestamped from a fixed epoch so every window length is exact.
const core::SystemTime kT0 = test::kTestEpoch;

// Each built reading carries one outgoing packet, because an interface whose counters show no
// packets yields nothing. Speed is given in Mbit/s and stored in bits per second.
host::NetIf If(const char* name, core::SystemTime ts, int64_t in_bytes, int64_t in_packets,
               int64_t in_dropped, int64_t speed_mbit) {
  host::NetIf n;
  n.Iface = name;
  n.InBytes = in_bytes;
  n.InPackages = in_packets;
  n.InDropped = in_dropped;
  n.OutPackages = 1;
  n.SpeedBits = speed_mbit * 1000000;
  n.TS = ts;
  return n;
}

// Results are keyed as "metric|tags"; no result gives an empty map. Below, operator[] on an absent
// key reads 0.
std::map<std::string, double> ByKey(const Samples& s) {
  std::map<std::string, double> out;
  if (s) {
    for (const auto& mv : *s) out[mv.Metric + "|" + mv.Tags] = mv.Value;
  }
  return out;
}

TEST(NetMetricsTest, RatesAndPercentagesOverTheWindow) {
  IfHistory h;
  h.Update({If("eth0", kT0, 0, 1000, 0, 1000)});
  h.Update({If("eth0", kT0 + seconds(60), 6000000, 2000, 50, 1000)});
  metrics::HostGauges g;
  Samples s = NetMetricsOf(h, g);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 12u);
  const char* order[] = {"sys.host.net.in.bytes",           "sys.host.net.out.bytes",
                         "sys.host.net.in.packets",         "sys.host.net.out.packets",
                         "sys.host.net.in.errors",          "sys.host.net.out.errors",
                         "sys.host.net.in.dropped",         "sys.host.net.out.dropped",
                         "sys.host.net.in.percent",         "sys.host.net.out.percent",
                         "sys.host.net.in.dropped.percent", "sys.host.net.out.dropped.percent"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ((*s)[i].Metric, order[i]);
    EXPECT_EQ((*s)[i].Tags, "iface=eth0");
  }
  // 6000000 bytes over 60 s gives 100000 bytes per second.
  EXPECT_EQ((*s)[0].Value, 100000);
  EXPECT_EQ((*s)[2].Value, 16.7);  // 1000 packets / 60 s
  EXPECT_EQ((*s)[6].Value, 50);    // a count, not a rate
  EXPECT_EQ((*s)[8].Value, 0.1);   // 100000 * 8 * 100 / 1e9 = 0.08
  EXPECT_EQ((*s)[10].Value, 5);    // 50 * 100 / 1000
  // The gauge keeps the unrounded in-percent, 0.08, while the sample was rounded to 0.1.
  EXPECT_EQ(*g.net_in_bytes.Get({"eth0"}), 100000);
  EXPECT_DOUBLE_EQ(*g.net_in_percent.Get({"eth0"}), 0.08);
}

TEST(NetMetricsTest, DroppedPercentIsAnIntegerDivision) {
  IfHistory h;
  h.Update({If("eth0", kT0, 0, 0, 0, 0)});
  // 3 dropped out of 1000 packets gives 3 * 100 / 1000, which is 0 in integer arithmetic rather
  // than 0.3.
  h.Update({If("eth0", kT0 + seconds(10), 0, 1000, 3, 0)});
  metrics::HostGauges g;
  auto got = ByKey(NetMetricsOf(h, g));
  EXPECT_EQ(got["sys.host.net.in.dropped|iface=eth0"], 3);
  EXPECT_EQ(got["sys.host.net.in.dropped.percent|iface=eth0"], 0);
  EXPECT_EQ(got["sys.host.net.in.percent|iface=eth0"], 0);           // no speed known
  EXPECT_EQ(got["sys.host.net.out.dropped.percent|iface=eth0"], 0);  // no packets out
}

TEST(NetMetricsTest, VentInterfacesSendNoUsePercentagesButSetTheirGauges) {
  IfHistory h;
  h.Update({If("vent0", kT0, 0, 1, 0, 1000), If("eth0", kT0, 0, 1, 0, 1000)});
  h.Update({If("vent0", kT0 + seconds(1), 1000, 2, 0, 1000),
            If("eth0", kT0 + seconds(1), 1000, 2, 0, 1000)});
  metrics::HostGauges g;
  Samples s = NetMetricsOf(h, g);
  ASSERT_TRUE(s.has_value());
  // vent0 should get 10 samples, lacking the two use percentages, while eth0 gets all 12.
  size_t vent = 0, eth = 0;
  for (const auto& mv : *s) {
    if (mv.Tags == "iface=vent0") {
      ++vent;
      EXPECT_EQ(mv.Metric.find(".net.in.percent"), std::string::npos);
    }
    if (mv.Tags == "iface=eth0") ++eth;
  }
  EXPECT_EQ(vent, 10u);
  EXPECT_EQ(eth, 12u);
  // vent0's gauge is still set: 1000 bytes/s * 8 * 100 over 1e9 bits/s.
  EXPECT_DOUBLE_EQ(*g.net_in_percent.Get({"vent0"}), 1000.0 * 8 * 100 / 1e9);
}

TEST(NetMetricsTest, InterfacesNeedTwoReadingsAndPackets) {
  IfHistory h;
  h.Update({If("eth0", kT0, 0, 1, 0, 0)});
  metrics::HostGauges g;
  // A single reading is not enough to report anything.
  EXPECT_FALSE(NetMetricsOf(h, g).has_value());
  host::NetIf quiet = If("eth0", kT0 + seconds(5), 0, 0, 0, 0);
  quiet.OutPackages = 0;
  h.Update({quiet});
  // The second reading carries no packets in or out, so there is still nothing to report.
  EXPECT_FALSE(NetMetricsOf(h, g).has_value());
}

TEST(NetMetricsTest, AWindowUnderOneSecondYieldsNothing) {
  IfHistory h;
  h.Update({If("eth0", kT0, 0, 1, 0, 0)});
  // Bytes changed, but a 400 ms window is under the one-second minimum.
  h.Update({If("eth0", kT0 + std::chrono::milliseconds(400), 100, 2, 0, 0)});
  metrics::HostGauges g;
  EXPECT_FALSE(NetMetricsOf(h, g).has_value());
}

TEST(NetMetricsTest, AnInterfaceWhoseCountersWentBackSendsNothingForThatPass) {
  struct Case {
    const char* what;
    // A pointer to member lets one loop drive each of the eight counters in turn.
    int64_t host::NetIf::*field;
  } cases[] = {
      {"bytes in", &host::NetIf::InBytes},      {"bytes out", &host::NetIf::OutBytes},
      {"packets in", &host::NetIf::InPackages}, {"packets out", &host::NetIf::OutPackages},
      {"errors in", &host::NetIf::InErrors},    {"errors out", &host::NetIf::OutErrors},
      {"dropped in", &host::NetIf::InDropped},  {"dropped out", &host::NetIf::OutDropped},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    IfHistory h;
    host::NetIf eth0 = If("eth0", kT0, 0, 10, 0, 0), eth1 = If("eth1", kT0, 0, 10, 0, 0);
    // eth1's chosen counter starts high, so setting it to 50 below makes it go backwards.
    eth1.*c.field = 5000;
    h.Update({eth0, eth1});
    // eth1's driver is reloaded between two readings: its counters restart.
    eth0.TS = eth1.TS = kT0 + seconds(10);
    eth0.InBytes = 1000;
    eth1.*c.field = 50;
    h.Update({eth0, eth1});
    metrics::HostGauges g;
    auto got = ByKey(NetMetricsOf(h, g));
    // Twelve samples is eth0's full set: all of eth1 is dropped, not only the counter that went
    // back.
    EXPECT_EQ(got.size(), 12u) << c.what;  // eth0's only
    // eth0 moved 1000 bytes in 10 s, giving 100 bytes per second.
    EXPECT_EQ(got["sys.host.net.in.bytes|iface=eth0"], 100) << c.what;
    EXPECT_FALSE(got.count("sys.host.net.in.bytes|iface=eth1")) << c.what;
    // No gauge is set for eth1 in that pass either.
    EXPECT_FALSE(g.net_in_bytes.Get({"eth1"}).has_value()) << c.what;
    EXPECT_EQ(log.Count("[DEBUG][funcs][NetMetrics] iface eth1 counters went backwards"), 1u)
        << c.what << "\n"
        << log.Text();
    // The next pass works from the reading after the reset.
    eth1.TS = kT0 + seconds(20);
    // 60 is above the 50 stored after the reset, so the pair of 50 and 60 reports normally.
    eth1.*c.field = 60;
    h.Update({eth0, eth1});
    got = ByKey(NetMetricsOf(h, g));
    EXPECT_TRUE(got.count("sys.host.net.in.bytes|iface=eth1")) << c.what;
  }
}

TEST(NetMetricsTest, AVanishedInterfaceStopsReporting) {
  IfHistory h;
  h.Update({If("eth0", kT0, 0, 10, 0, 0), If("eth1", kT0, 0, 10, 0, 0)});
  h.Update({If("eth0", kT0 + seconds(10), 1000, 20, 0, 0),
            If("eth1", kT0 + seconds(10), 1000, 20, 0, 0)});
  metrics::HostGauges g;
  EXPECT_TRUE(ByKey(NetMetricsOf(h, g)).count("sys.host.net.in.bytes|iface=eth1"));
  // eth1 is unplugged before the next reading.
  h.Update({If("eth0", kT0 + seconds(20), 2000, 30, 0, 0)});
  // eth1 was absent from the latest reading, so only eth0 reports.
  auto got = ByKey(NetMetricsOf(h, g));
  EXPECT_EQ(got["sys.host.net.in.bytes|iface=eth0"], 100);
  EXPECT_FALSE(got.count("sys.host.net.in.bytes|iface=eth1"));
  // The history drops any interface missing from the latest reading, so it cannot report from
  // stale data.
  EXPECT_FALSE(h.Get().count("eth1"));
}

TEST(NetMetricsTest, HistoryUpdateReadsTheTreeWithPrefixes) {
  test::HostTree t;
  t.Write("/proc/net/dev",
          "Inter-|\n face |\n"
          "    lo: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n"
          "  eth0: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n"
          "docker0: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n"
          " bond0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
  // Readings taken here carry kT0 as their timestamp, as checked below.
  test::TestClock clock(test::TestClock::Mode::kInstant, kT0);
  IfHistory h;
  // Only eth0 and bond0 pass the prefixes, and bond0's all-zero counters then drop it.
  ASSERT_TRUE(UpdateIfStats(h, t.root(), {"eth", "bond"}).ok());
  IfTable table = h.Get();
  ASSERT_EQ(table.size(), 1u);  // bond0 never carried a packet
  EXPECT_EQ(table.at("eth0").first.TS, kT0);
  ASSERT_TRUE(UpdateIfStats(h, t.root(), {}).ok());
  // With no prefixes, lo, eth0 and docker0 are kept; bond0 is still left out.
  EXPECT_EQ(h.Get().size(), 3u);
  test::LogCapture log;
  test::HostTree empty;
  // The empty tree has no /proc/net/dev, so the reading fails.
  EXPECT_FALSE(UpdateIfStats(h, empty.root(), {}).ok());
  EXPECT_EQ(log.Count("[ERROR][funcs][UpdateIfStats] collect iface stats failed: "), 1u);
  EXPECT_EQ(h.Get().size(), 3u);  // a failed reading leaves the table as it was
  // docker0 is removed: the next reading drops it.
  t.Write("/proc/net/dev",
          "Inter-|\n face |\n"
          "    lo: 200 4 0 0 0 0 0 0 200 4 0 0 0 0 0 0\n"
          "  eth0: 200 4 0 0 0 0 0 0 200 4 0 0 0 0 0 0\n");
  ASSERT_TRUE(UpdateIfStats(h, t.root(), {}).ok());
  table = h.Get();
  // Only lo and eth0 remain.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_FALSE(table.count("docker0"));
}

}  // namespace
}  // namespace collect
