/*
 * Tests disk I/O collection. DiskHistory keeps, per device, the latest reading and the one before
 * it. UpdateDiskStats fills it from a diskstats file under a host root, checked against the layout
 * for the given kernel release. IOStatsMetricsOf turns each device with two readings into eight
 * rate samples and sets HostGauges. Rates divide counter deltas by the window in whole seconds, so
 * a window under one second yields nothing, and a device whose counters went down is skipped for
 * that pass. Device lists filter only the samples.
 */
#include "collect/io_metrics.h"

#include <gtest/gtest.h>

#include <map>

#include "core/log.h"
#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace collect {
namespace {

using std::chrono::milliseconds;

const core::SystemTime kT0 = test::kTestEpoch;

// ReadRequests is 1 because collection skips devices never read from; TS places the reading in
// time.
host::DiskStats Disk(const char* name, core::SystemTime ts) {
  host::DiskStats d;
  d.Major = 8;
  d.Device = name;
  d.ReadRequests = 1;  // read at least once
  d.TS = ts;
  return d;
}

core::BlackWhiteList All() {
  core::BlackWhiteList l;
  // A regex that matches any device name.
  l.whitelist = {"."};
  return l;
}

// Keys are "metric|tags" so tests can look samples up; nullopt gives an empty map.
std::map<std::string, double> ByKey(const Samples& s) {
  std::map<std::string, double> out;
  if (s) {
    for (const auto& mv : *s) out[mv.Metric + "|" + mv.Tags] = mv.Value;
  }
  return out;
}

TEST(DiskHistoryTest, ShiftsReadingsAndKeepsASecondsDuplicate) {
  DiskHistory h;
  host::DiskStats a = Disk("sda", kT0);
  // A first reading has no previous one, so second is empty.
  h.Update({a});
  DiskTable t = h.Get();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FALSE(t.at("sda").second.has_value());
  // This falls in the same whole second as a, so Update ignores it and keeps the held reading.
  host::DiskStats same_second = Disk("sda", kT0 + milliseconds(900));
  same_second.ReadRequests = 99;
  h.Update({same_second});
  EXPECT_EQ(h.Get().at("sda").first.ReadRequests, 1u);  // unchanged
  host::DiskStats b = Disk("sda", kT0 + milliseconds(1000));
  b.ReadRequests = 5;
  // A new second shifts the pair: b becomes first and a becomes second.
  h.Update({b});
  t = h.Get();
  EXPECT_EQ(t.at("sda").first.ReadRequests, 5u);
  EXPECT_EQ(t.at("sda").second->ReadRequests, 1u);
}

TEST(DiskHistoryTest, DevicesAbsentFromAReadingAreDropped) {
  struct Case {
    const char* what;
    std::vector<const char*> first, second, want;
  } cases[] = {
      {"one device swapped for another", {"sda", "sdb"}, {"sda", "sdc"}, {"sda", "sdc"}},
      {"one device removed", {"sda", "sdb"}, {"sda"}, {"sda"}},
      {"every device removed", {"sda"}, {}, {}},
      {"one device added", {"sda"}, {"sda", "sdb"}, {"sda", "sdb"}},
  };
  for (const Case& c : cases) {
    DiskHistory h;
    std::vector<host::DiskStats> first, second;
    for (const char* d : c.first) first.push_back(Disk(d, kT0));
    for (const char* d : c.second) second.push_back(Disk(d, kT0 + milliseconds(1000)));
    h.Update(first);
    h.Update(second);
    std::vector<std::string> held;
    for (const auto& [device, pair] : h.Get()) held.push_back(device);
    EXPECT_EQ(held, std::vector<std::string>(c.want.begin(), c.want.end())) << c.what;
  }
}

TEST(IOMetricsTest, AVanishedDeviceStopsReporting) {
  test::HostTree t;
  auto reading = [&](const char* lines) { t.Write("/proc/diskstats", lines); };
  test::TestClock clock(test::TestClock::Mode::kAutomatic, kT0);
  DiskHistory h;
  reading(
      "8 0 sda 10 0 100 0 0 0 0 0 0 0 0\n"
      "8 16 sdb 10 0 100 0 0 0 0 0 0 0 0\n");
  // Under release 3.10.0 these 14-word lines are accepted.
  ASSERT_TRUE(UpdateDiskStats(h, t.root(), "3.10.0").ok());
  clock.Advance(std::chrono::seconds(1));
  reading(
      "8 0 sda 20 0 200 0 0 0 0 0 0 0 0\n"
      "8 16 sdb 20 0 200 0 0 0 0 0 0 0 0\n");
  ASSERT_TRUE(UpdateDiskStats(h, t.root(), "3.10.0").ok());
  metrics::HostGauges g;
  // sdb has two readings at this point, so it reports.
  EXPECT_TRUE(ByKey(IOStatsMetricsOf(h, All(), g)).count("sys.host.disk.io.util|device=sdb"));
  // sdb is pulled and another disk appears in its place.
  clock.Advance(std::chrono::seconds(1));
  reading(
      "8 0 sda 30 0 300 0 0 0 0 0 0 0 0\n"
      "8 32 sdc 5 0 50 0 0 0 0 0 0 0 0\n");
  ASSERT_TRUE(UpdateDiskStats(h, t.root(), "3.10.0").ok());
  auto got = ByKey(IOStatsMetricsOf(h, All(), g));
  EXPECT_EQ(got.size(), 8u);  // sda only: sdc has one reading, sdb is gone
  EXPECT_TRUE(got.count("sys.host.disk.io.util|device=sda"));
  // sdb is dropped from the history as well as from the samples.
  EXPECT_FALSE(h.Get().count("sdb"));
}

TEST(DiskHistoryTest, DeltaFunctions) {
  host::DiskStats p = Disk("sda", kT0), n = Disk("sda", kT0 + milliseconds(1500));
  p.ReadRequests = 10;
  n.ReadRequests = 20;
  p.WriteRequests = 0;
  n.WriteRequests = 10;
  p.MsecRead = 0;
  n.MsecRead = 40;
  p.MsecWrite = 0;
  n.MsecWrite = 60;
  // (40 + 60) ms over (10 + 10) requests gives 5 ms per request.
  EXPECT_EQ(IOAwait(n, p), 5u);
  // TS is the gap between the readings in ms.
  EXPECT_EQ(TS(n, p), 1500u);
  EXPECT_EQ(TS(p, n), 0u);  // clock set back
  // With zero requests the result is 0, with no division by zero.
  EXPECT_EQ(IOAwait(p, p), 0u);
  DiskTable table{{"sda", {n, p}}, {"sdb", {n, std::nullopt}}};
  EXPECT_EQ(IODelta(table, "sda", IOReadRequests), 10u);
  // A device with only one reading and a device not in the table both give a delta of 0.
  EXPECT_EQ(IODelta(table, "sdb", IOReadRequests), 0u);
  EXPECT_EQ(IODelta(table, "sdz", IOReadRequests), 0u);
}

TEST(IOMetricsTest, RatesOverAOneSecondWindow) {
  DiskHistory h;
  host::DiskStats p = Disk("vda", kT0);
  host::DiskStats n = Disk("vda", kT0 + milliseconds(1000));
  n.ReadSectors = 2048;
  n.ReadRequests = p.ReadRequests + 10;
  n.WriteRequests = 10;
  n.MsecRead = 40;
  n.MsecWrite = 60;
  n.ReadMerged = 3;
  n.WriteMerged = 4;
  n.WriteSectors = 8;
  n.MsecTotal = 250;
  h.Update({p});
  h.Update({n});
  metrics::HostGauges g;
  Samples s = IOStatsMetricsOf(h, All(), g);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 8u);
  const char* order[] = {"sys.host.disk.io.read.bytes",    "sys.host.disk.io.write.bytes",
                         "sys.host.disk.io.read.requests", "sys.host.disk.io.write.requests",
                         "sys.host.disk.io.await",         "sys.host.disk.io.rrqm.requests",
                         "sys.host.disk.io.wrqm.requests", "sys.host.disk.io.util"};
  // Over 1 s the expected values are: 2048 sectors × 512 = 1048576 bytes, 8 × 512 = 4096 bytes, 10
  // and 10 requests, await (40 + 60) / 20 = 5, merges 3 and 4, and util 250 ms busy out of 1000 =
  // 25 percent.
  const double want[] = {1048576, 4096, 10, 10, 5, 3, 4, 25};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ((*s)[i].Metric, order[i]);
    EXPECT_EQ((*s)[i].Tags, "device=vda");
    EXPECT_EQ((*s)[i].Value, want[i]) << order[i];
  }
  // Gauges are keyed by device and, in a one-second window, hold the same values as the samples.
  EXPECT_EQ(*g.disk_io_read_bytes.Get({"vda"}), 1048576);
  EXPECT_EQ(*g.disk_io_Write_bytes.Get({"vda"}), 4096);
  EXPECT_EQ(*g.disk_io_util.Get({"vda"}), 25);
}

TEST(IOMetricsTest, WindowsUnderASecondYieldNothing) {
  DiskHistory h;
  h.Update({Disk("vda", kT0 + milliseconds(500))});
  metrics::HostGauges g;
  EXPECT_FALSE(IOStatsMetricsOf(h, All(), g).has_value());    // one reading only
  // This is 999 ms after the first reading but in the next second, so Update keeps it as a second
  // reading.
  host::DiskStats n = Disk("vda", kT0 + milliseconds(1499));  // next second, 999 ms later
  n.ReadSectors = 2048;
  h.Update({n});
  // Still nothing, because the window is under 1000 ms, and no gauge is set either.
  EXPECT_FALSE(IOStatsMetricsOf(h, All(), g).has_value());
  EXPECT_FALSE(g.disk_io_read_bytes.Get({"vda"}).has_value());
}

TEST(IOMetricsTest, CountsOverLongerWindowsUseWholeSecondsAndGaugesTheWindowCounts) {
  DiskHistory h;
  host::DiskStats p = Disk("vda", kT0);
  host::DiskStats n = Disk("vda", kT0 + milliseconds(2999));  // W = 2
  n.ReadRequests = p.ReadRequests + 9;
  n.ReadSectors = 3;
  n.MsecTotal = 4000;  // busier than the window
  h.Update({p});
  h.Update({n});
  metrics::HostGauges g;
  auto got = ByKey(IOStatsMetricsOf(h, All(), g));
  EXPECT_EQ(got["sys.host.disk.io.read.requests|device=vda"], 4);  // 9 / 2
  EXPECT_EQ(got["sys.host.disk.io.read.bytes|device=vda"], 512);   // (3 / 2) * 512
  // 4000 ms busy in a 2999 ms window is over 100 percent, so it is capped at 100.
  EXPECT_EQ(got["sys.host.disk.io.util|device=vda"], 100);
  // The gauge holds the window's raw count, 9, not the per-second rate.
  EXPECT_EQ(*g.disk_io_read_requests.Get({"vda"}), 9);
}

TEST(IOMetricsTest, DeviceListsFilterSamplesButNotTheHistory) {
  DiskHistory h;
  h.Update({Disk("vda", kT0), Disk("loop0", kT0)});
  h.Update({Disk("vda", kT0 + milliseconds(1000)), Disk("loop0", kT0 + milliseconds(1000))});
  metrics::HostGauges g;
  core::BlackWhiteList none;
  // An empty list lets no device through, so there is no sample at all.
  EXPECT_FALSE(IOStatsMetricsOf(h, none, g).has_value());
  core::BlackWhiteList no_loop = All();
  no_loop.blacklist = {"^loop"};
  auto got = ByKey(IOStatsMetricsOf(h, no_loop, g));
  EXPECT_EQ(got.size(), 8u);
  EXPECT_TRUE(got.count("sys.host.disk.io.util|device=vda"));
  // Both devices stay in the history even though loop0 was filtered out.
  EXPECT_EQ(h.Get().size(), 2u);
}

TEST(IOMetricsTest, ADeviceWhoseCountersWentBackSendsNothingForThatPass) {
  struct Case {
    const char* what;
    // A pointer to member lets one loop run the same check for each counter.
    uint64_t host::DiskStats::*field;
  } cases[] = {
      {"read sectors", &host::DiskStats::ReadSectors},
      {"write sectors", &host::DiskStats::WriteSectors},
      {"read requests", &host::DiskStats::ReadRequests},
      {"write requests", &host::DiskStats::WriteRequests},
      {"read merges", &host::DiskStats::ReadMerged},
      {"write merges", &host::DiskStats::WriteMerged},
      {"ms reading", &host::DiskStats::MsecRead},
      {"ms writing", &host::DiskStats::MsecWrite},
      {"ms doing I/O", &host::DiskStats::MsecTotal},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    DiskHistory h;
    host::DiskStats vda = Disk("vda", kT0), sdb = Disk("sdb", kT0);
    // sdb's chosen counter starts at 100 and drops to 10 in the next reading.
    sdb.*c.field = 100;
    h.Update({vda, sdb});
    // sdb is swapped for a fresh disk under the same name between two readings.
    vda.TS = sdb.TS = kT0 + milliseconds(1000);
    // 8 more sectors on vda give 8 × 512 / 1 s = 4096 bytes.
    vda.ReadSectors += 8;
    sdb.*c.field = 10;
    h.Update({vda, sdb});
    metrics::HostGauges g;
    auto got = ByKey(IOStatsMetricsOf(h, All(), g));
    EXPECT_EQ(got.size(), 8u) << c.what;  // vda's only
    EXPECT_EQ(got["sys.host.disk.io.read.bytes|device=vda"], 4096) << c.what;
    EXPECT_FALSE(got.count("sys.host.disk.io.util|device=sdb")) << c.what;
    EXPECT_FALSE(g.disk_io_util.Get({"sdb"}).has_value()) << c.what;
    EXPECT_EQ(log.Count("[DEBUG][funcs][IOStatsMetrics] device sdb counters went backwards"), 1u)
        << c.what << "\n"
        << log.Text();
    // The next pass works from the reading after the reset.
    sdb.TS = kT0 + milliseconds(2000);
    sdb.*c.field = 20;
    // Only sdb is in this reading, so vda leaves the history. sdb's move from 10 to 20 is a
    // forward delta, so its eight samples return.
    h.Update({sdb});
    got = ByKey(IOStatsMetricsOf(h, All(), g));
    EXPECT_EQ(got.size(), 8u) << c.what;
    EXPECT_TRUE(got.count("sys.host.disk.io.util|device=sdb")) << c.what;
  }
}

TEST(IOMetricsTest, HistoryFromFixturesFollowsTheKernelRelease) {
  test::LogCapture log;
  DiskHistory h;
  // The kernel-4.19 fixture yields one device under release 4.19.0.
  EXPECT_TRUE(UpdateDiskStats(h, test::FixtureRoot("kernel-4.19"), "4.19.0").ok());
  EXPECT_EQ(h.Get().size(), 1u);
  DiskHistory h2;
  // The host-6.18 fixture read as release 4.19.0 keeps no device.
  EXPECT_TRUE(UpdateDiskStats(h2, test::FixtureRoot("host-6.18"), "4.19.0").ok());
  EXPECT_TRUE(h2.Get().empty());
  // Devices never read from are skipped before the layout check; the vda line's
  // 20 words against the 18 of 4.19 are refused with one line.
  EXPECT_EQ(log.Count("[ERROR][util][KernelVersion][Compare] compare kernel version got false, "
                      "version: 4.19, size: 20"),
            1u);
  test::HostTree empty;
  // An empty host tree fails and logs one error.
  EXPECT_FALSE(UpdateDiskStats(h2, empty.root(), "6.1.0").ok());
  EXPECT_EQ(log.Count("[ERROR][func][UpdateDiskStats] collect disk stats failed: "), 1u);
}

}  // namespace
}  // namespace collect
