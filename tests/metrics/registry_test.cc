/*
 * Tests Registry, which holds registered Gauge and GaugeVec objects and renders them with Expose
 * as Prometheus text: a HELP and TYPE line per metric, then one sample per set child. The three
 * name parts are joined with underscores, so {"sys","host","cpu_usage"} becomes
 * sys_host_cpu_usage. Gauges hold their own values, so a value set before registration shows at
 * the next Expose. Host gauges are registered in two steps, memory last, and the text is checked
 * with promtool.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "metrics/host_gauges.h"
#include "metrics/promtool.h"

namespace metrics {
namespace {

using test::PromtoolCheck;

TEST(RegistryTest, WritesHelpTypeAndSortedSamples) {
  Registry r;
  GaugeVec v({"sys", "host", "cpu_usage", "node cpu usage"}, {"cpu"});
  Gauge g({"sys", "host", "loadavg1min", "node load avg 1 min"});
  ASSERT_TRUE(r.Register(v).ok());
  ASSERT_TRUE(r.Register(g).ok());
  v.Set({"cpu1"}, 2.5);
  v.Set({"cpu0"}, 1e-7);
  // Children are sorted by label value as strings, so "cpu" precedes "cpu0" and "cpu1" whatever
  // the order of Set; 1e-7 prints as 1e-07.
  v.Set({"cpu"}, 12);
  g.Set(0.88);
  EXPECT_EQ(r.Expose(),
            "# HELP sys_host_cpu_usage node cpu usage\n"
            "# TYPE sys_host_cpu_usage gauge\n"
            "sys_host_cpu_usage{cpu=\"cpu\"} 12\n"
            "sys_host_cpu_usage{cpu=\"cpu0\"} 1e-07\n"
            "sys_host_cpu_usage{cpu=\"cpu1\"} 2.5\n"
            "# HELP sys_host_loadavg1min node load avg 1 min\n"
            "# TYPE sys_host_loadavg1min gauge\n"
            "sys_host_loadavg1min 0.88\n");
}

TEST(RegistryTest, ShowsOnlyRegisteredGaugesAndSetChildren) {
  Registry r;
  GaugeVec shown({"sys", "host", "net_in_bytes", "node net in bytes"}, {"iface"});
  GaugeVec never_set({"sys", "host", "net_out_bytes", "node net out bytes"}, {"iface"});
  Gauge unregistered({"sys", "host", "open_file_num_max", "open file number max"});
  ASSERT_TRUE(r.Register(shown).ok());
  ASSERT_TRUE(r.Register(never_set).ok());
  // A gauge no registry knows of never reaches Expose, even once set.
  unregistered.Set(5);
  EXPECT_EQ(r.Expose(), "");  // a vector without children shows nothing
  shown.Set({"eth0"}, 1);
  std::string text = r.Expose();
  EXPECT_NE(text.find("sys_host_net_in_bytes{iface=\"eth0\"} 1\n"), std::string::npos);
  EXPECT_EQ(text.find("net_out_bytes"), std::string::npos);
  EXPECT_EQ(text.find("open_file"), std::string::npos);
}

TEST(RegistryTest, RefusesADuplicateName) {
  Registry r;
  Gauge a({"sys", "host", "x", "a"});
  Gauge b({"sys", "host", "x", "b"});
  ASSERT_TRUE(r.Register(a).ok());
  // The second gauge with the joined name sys_host_x is refused with AlreadyExists; the first
  // stays registered.
  absl::Status st = r.Register(b);
  EXPECT_TRUE(absl::IsAlreadyExists(st)) << st;
  EXPECT_TRUE(r.IsRegistered("sys_host_x"));
  EXPECT_FALSE(r.IsRegistered("sys_host_y"));
}

TEST(RegistryTest, EscapesHelpAndLabelValues) {
  Registry r;
  GaugeVec v({"sys", "host", "disk_df_free", "line\\one\nline two \"quoted\""},
             {"device", "mount"});
  ASSERT_TRUE(r.Register(v).ok());
  v.Set({"/dev/x\"y", "/mnt/a\\b\nc"}, 1);
  // A label value that is not valid UTF-8 has the bad byte replaced by the three bytes seen in the
  // expected text, so the output stays valid UTF-8.
  v.Set({"bad\xff"
         "utf8",
         "/"},
        2);
  // HELP text escapes only backslash and newline and keeps quotes; label values escape double
  // quotes as well.
  EXPECT_EQ(r.Expose(),
            "# HELP sys_host_disk_df_free line\\\\one\\nline two \"quoted\"\n"
            "# TYPE sys_host_disk_df_free gauge\n"
            "sys_host_disk_df_free{device=\"/dev/x\\\"y\",mount=\"/mnt/a\\\\b\\nc\"} 1\n"
            "sys_host_disk_df_free{device=\"bad\xEF\xBF\xBDutf8\",mount=\"/\"} 2\n");
}

TEST(RegistryTest, FormatsSpecialValues) {
  EXPECT_EQ(FormatValue(std::nan("")), "NaN");
  EXPECT_EQ(FormatValue(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatValue(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(FormatValue(0), "0");
  EXPECT_EQ(FormatValue(-3.25), "-3.25");
  EXPECT_EQ(FormatValue(1048576), "1048576");
  // Finite values print with the fewest digits that read back exactly: 0.1 + 0.2 needs seventeen
  // significant digits, and whole numbers print with no decimal point.
  EXPECT_EQ(FormatValue(0.1 + 0.2), "0.30000000000000004");
}

TEST(RegistryTest, HostGaugesAtStartLeaveMemoryAndCountsOut) {
  Registry r;
  HostGauges g;
  // memory_used, cpu_softirq_higher50 and open_file_num_max are all set below yet none appears, so
  // this first step leaves them out of the registry.
  ASSERT_TRUE(RegisterHostGauges(r, g).ok());
  g.loadavg1min.Set(1);
  g.memory_used.Set(10);
  g.cpu_softirq_higher50.Set({"cpu"}, 1);
  g.open_file_num_max.Set(100);
  std::string text = r.Expose();
  EXPECT_NE(text.find("sys_host_loadavg1min 1\n"), std::string::npos);
  // A registered plain Gauge that was never set still shows with 0, unlike a GaugeVec with no
  // children.
  EXPECT_NE(text.find("sys_host_loadavg15min 0\n"), std::string::npos);
  EXPECT_EQ(text.find("sys_host_memory_"), std::string::npos);
  EXPECT_EQ(text.find("higher50"), std::string::npos);
  EXPECT_EQ(text.find("open_file"), std::string::npos);
  for (const char* name : {"sys_host_disk_io_Write_bytes", "sys_host_net_out_percent",
                           "sys_host_disk_inodes_used_percent", "sys_host_cpu_guest"}) {
    EXPECT_TRUE(r.IsRegistered(name)) << name;
  }
  // Registering memory later exposes the value set earlier; a second call fails because the names
  // already exist.
  ASSERT_TRUE(RegisterMemoryGauges(r, g).ok());
  EXPECT_NE(r.Expose().find("sys_host_memory_used 10\n"), std::string::npos);
  EXPECT_FALSE(RegisterMemoryGauges(r, g).ok());
}

TEST(RegistryTest, PromtoolAcceptsTheHostExposition) {
  Registry r;
  HostGauges g;
  ASSERT_TRUE(RegisterHostGauges(r, g).ok());
  ASSERT_TRUE(RegisterMemoryGauges(r, g).ok());
  g.cpu_usage.Set({"cpu"}, 44.44444);
  g.cpu_usage.Set({"cpu0"}, 0);
  // Spaces, backslashes and quotes in a label, an infinite value, NaN on a non-UTF-8 label and
  // negative zero must all pass promtool.
  g.disk_df_free.Set({"/dev/vda1", "/mnt/with space\\040and \"quote\""}, 1.5e12);
  g.disk_io_Write_bytes.Set({"vda"}, std::numeric_limits<double>::infinity());
  g.net_in_percent.Set({"eth\xff"}, std::nan(""));
  g.loadavg5min.Set(-0.0);
  std::string text = r.Expose();
  core::CmdResult res = PromtoolCheck(text);
  EXPECT_TRUE(res.status.ok()) << res.status << "\n" << res.out << res.err << "\n" << text;
  // Any output from promtool, a warning included, fails the test.
  EXPECT_EQ(res.out + res.err, "");
}

TEST(RegistryTest, PromtoolRejectsABrokenText) {
  // Guards the check above: promtool does find faults in such text.
  core::CmdResult res = PromtoolCheck("sys_host_x{a=\"b} 1\n");
  EXPECT_FALSE(res.status.ok());
}

}  // namespace
}  // namespace metrics
