// The built agent collecting this host: every built-in group set to one second,
// values delivered to agent-sink through the real name service, checked against
// what /proc shows on the same machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "core/file.h"
#include "core/text.h"
#include "support/agent_env.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using std::chrono::seconds;

int64_t UnixNow() { return static_cast<int64_t>(std::time(nullptr)); }

// "cpu" and one "cpuN" per CPU, as /proc/stat lists them now.
std::set<std::string> CpuLabels() {
  std::set<std::string> out;
  core::ForEachLine(core::ToString("/proc/stat").value_or(""), [&](std::string_view line) {
    std::vector<std::string_view> w = core::Fields(line);
    if (!w.empty() && w[0].substr(0, 3) == "cpu") out.insert("cpu=" + std::string(w[0]));
    return true;
  });
  return out;
}

// Devices of /proc/diskstats that have been read from (the others are not tracked).
std::set<std::string> ReadDisks() {
  std::set<std::string> out;
  core::ForEachLine(core::ToString("/proc/diskstats").value_or(""), [&](std::string_view line) {
    std::vector<std::string_view> w = core::Fields(line);
    if (w.size() >= 14 && w[3] != "0") out.insert("device=" + std::string(w[2]));
    return true;
  });
  return out;
}

bool OneDecimal(double v) { return std::abs(v * 10 - std::round(v * 10)) < 1e-6; }

// Metric name -> the tag sets seen with it.
std::map<std::string, std::set<std::string>> ByName(const std::vector<metrics::MetricValue>& got) {
  std::map<std::string, std::set<std::string>> out;
  for (const metrics::MetricValue& mv : got) out[mv.Metric].insert(mv.Tags);
  return out;
}

std::string Names(const std::map<std::string, std::set<std::string>>& by_name) {
  std::string out;
  for (const auto& [name, tags] : by_name) out += name + " ";
  return out;
}

class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.StartSink().ok()); }
  void TearDown() override {
    if (agent_) {
      agent_->Signal(SIGTERM);
      agent_->Wait(seconds(15));
      agent_.reset();
    }
    env_.StopSink();
  }

  test::TempDir dir_;
  test::AgentEnv env_{dir_};
  std::unique_ptr<test::Process> agent_;
};

TEST_F(CollectionTest, EveryGroupDeliversThisHostsSamplesOnOneSecondIntervals) {
  const std::set<std::string> cpus = CpuLabels();
  ASSERT_GE(cpus.size(), 2u);  // the aggregate line and at least one CPU
  const std::set<std::string> disks_before = ReadDisks();
  const int64_t started = UnixNow();
  core::GlobalConfig config = env_.BaseConfig();
  // White lists admit; empty ones admit nothing. Every device, and the root file
  // system only.
  config.collector.diskstats.deviceName.whitelist = {"."};
  config.collector.filesys.mountPoint.whitelist = {"^/$"};
  agent_ = env_.StartAgent(env_.WriteConfig(config));
  ASSERT_TRUE(agent_->started());

  // One sample of each group. Each group starts within its interval, its first pass
  // comes one interval later, and the rate groups need two readings of the history:
  // a few seconds in all, bounded well above that.
  const std::vector<std::string> wanted = {
      "sys.host.cpu.usage",      "sys.host.memory.used.percent", "sys.host.memory.free",
      "sys.host.loadavg1min",    "sys.host.loadavg15min",        "sys.host.disk.df.used.percent",
      "sys.host.disk.df.free",   "sys.host.net.in.bytes",        "sys.host.net.out.packets",
      "sys.host.open.file.used", "sys.host.open.file.max",       "sys.host.process.count"};
  std::map<std::string, std::set<std::string>> by_name;
  const bool all = test::WaitUntil(
      [&] {
        by_name = ByName(env_.Received());
        for (const std::string& name : wanted) {
          if (!by_name.count(name)) return false;
        }
        // Disk I/O once this host has a device that was read from.
        if (!disks_before.empty() && !by_name.count("sys.host.disk.io.util")) return false;
        // Every CPU, once both CPU readings have it.
        return by_name["sys.host.cpu.usage"] == cpus;
      },
      seconds(45));
  ASSERT_TRUE(all) << "received: " << Names(by_name) << "\nagent errors:\n"
                   << env_.AgentErrors();

  // Let a few more passes through so that the repeat of each group shows.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        int cpu_passes = 0;
        for (const metrics::MetricValue& mv : env_.Received()) {
          cpu_passes += mv.Metric == "sys.host.cpu.usage" && mv.Tags == "cpu=cpu";
        }
        return cpu_passes >= 3;
      },
      seconds(20)));
  const std::vector<metrics::MetricValue> got = env_.Received();
  const int64_t now = UnixNow();

  int64_t newest_cpu = 0;
  std::map<std::string, std::set<int64_t>> stamps;  // metric+tags -> timestamps
  for (const metrics::MetricValue& mv : got) {
    SCOPED_TRACE(mv.Metric + " " + mv.Tags);
    EXPECT_EQ(mv.Endpoint, "127.0.0.1");
    EXPECT_EQ(mv.MetricType, "gauge");
    EXPECT_EQ(mv.Frequency, 1);
    EXPECT_TRUE(OneDecimal(mv.Value)) << mv.Value;
    EXPECT_FALSE(std::isnan(mv.Value));
    EXPECT_GE(mv.Timestamp, started - 1);
    EXPECT_LE(mv.Timestamp, now + 1);
    stamps[mv.Metric + " " + mv.Tags].insert(mv.Timestamp);
    if (mv.Metric.rfind("sys.host.cpu.", 0) == 0 && mv.Metric.find("higher") == std::string::npos) {
      EXPECT_GE(mv.Value, 0);
      EXPECT_LE(mv.Value, 100);
    }
    if (mv.Metric == "sys.host.cpu.usage" && mv.Tags == "cpu=cpu") {
      newest_cpu = std::max(newest_cpu, mv.Timestamp);
    }
    if (mv.Metric.find("percent") != std::string::npos) {
      EXPECT_GE(mv.Value, 0);
      if (mv.Metric.rfind("sys.host.net.", 0) != 0) {
        EXPECT_LE(mv.Value, 100);
      }
    }
  }
  // A sample is stamped when its pass starts, and passes keep coming.
  EXPECT_GE(newest_cpu, now - 5);
  // Passes one second apart: the aggregate CPU line got distinct stamps.
  EXPECT_GE(stamps["sys.host.cpu.usage cpu=cpu"].size(), 3u);

  // No group came back empty-handed (that is logged, and nothing is sent).
  const std::string errors = env_.AgentErrors();
  EXPECT_EQ(errors.find("[cron][collect]"), std::string::npos) << errors;

  by_name = ByName(got);
  EXPECT_EQ(by_name["sys.host.cpu.usage"], cpus);
  EXPECT_EQ(by_name["sys.host.cpu.idle"], cpus);
  EXPECT_EQ(by_name["sys.host.cpu.softirq.higher50"], std::set<std::string>{""});
  EXPECT_EQ(by_name["sys.host.memory.used.percent"], std::set<std::string>{""});
  EXPECT_EQ(by_name["sys.host.loadavg1min"], std::set<std::string>{""});
  EXPECT_EQ(by_name["sys.host.process.count"], std::set<std::string>{""});
  EXPECT_EQ(by_name["sys.host.open.file.used"], std::set<std::string>{""});

  // The root file system has capacity on any host; its tag names device and mount.
  const std::set<std::string>& file_systems = by_name["sys.host.disk.df.used.percent"];
  EXPECT_FALSE(file_systems.empty());
  for (const std::string& tags : file_systems) {
    EXPECT_EQ(tags.rfind("device=", 0), 0u) << tags;
    EXPECT_TRUE(tags.size() > 8 && tags.substr(tags.size() - 8) == ",mount=/") << tags;
  }
  EXPECT_EQ(by_name["sys.host.disk.df.free"], file_systems);

  // Loopback always carries traffic here (the agent's own calls to the sink), and no
  // interface prefix is configured.
  EXPECT_TRUE(by_name["sys.host.net.in.bytes"].count("iface=lo"));
  EXPECT_TRUE(by_name["sys.host.net.out.bytes"].count("iface=lo"));
  EXPECT_TRUE(by_name["sys.host.net.in.percent"].count("iface=lo"));

  // Disk I/O covers the devices that have been read from, all admitted by the white
  // list: every one read before the agent started, none never read. A host
  // without any such device (some containers) sends none at all.
  const std::set<std::string> disks_after = ReadDisks();
  const std::set<std::string>& io_devices = by_name["sys.host.disk.io.util"];
  for (const std::string& d : io_devices) {
    EXPECT_TRUE(disks_after.count(d)) << d << " was never read from";
  }
  for (const std::string& d : disks_before) {
    EXPECT_TRUE(io_devices.count(d)) << d << " sent no I/O samples";
  }
  if (disks_after.empty()) {
    EXPECT_TRUE(io_devices.empty());
  }
  EXPECT_EQ(by_name["sys.host.disk.io.read.bytes"], io_devices);
}

}  // namespace
