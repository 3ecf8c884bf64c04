/*
 * Tests syncMinePluginsOnce, one cycle that asks the test heartbeat server for this host's
 * assignment. It then starts newly assigned plugins and stops removed ones in the PluginTable,
 * deletes unassigned entries from the plugin directory, and replaces the process-wide lists of
 * watched processes and ports. The tests also cover the syncMinePlugins loop and the copy of
 * plugin statistics into gauges. Plugins are keyed by their MD5 string, and a comma-separated name
 * lists several files that all count as assigned.
 */
#include "control/plugin_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collect/watched.h"
#include "control/hbs_fixture.h"
#include "control/plugin_stats.h"
#include "control/plugins.h"
#include "metrics/registry.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"
#include "telvanor3.pb.h"

namespace control {
namespace {

// The sync against the test heartbeat server, on a plugin directory of its own and
// a table of its own. The schedulers it starts wait out their offsets on a manual
// clock, so no plugin runs.
class PluginSyncTest : public HbsFixture {
 protected:
  void SetUp() override {
    HbsFixture::SetUp();
    dir_ = tmp_.file("plugins");
    ::mkdir(dir_.c_str(), 0755);
    config_->plugin.dir = dir_;
    // The watched lists are process-wide, so they are emptied before and after each test.
    collect::SetMonitorProcesses({});
    collect::SetPorts({});
  }
  void TearDown() override {
    // The clock is stopped before the table is destroyed, so that schedulers still sleeping on the
    // manual clock wake up and their tasks can end.
    clock_.Stop();
    table_.reset();
    collect::SetMonitorProcesses({});
    collect::SetPorts({});
    HbsFixture::TearDown();
  }

  void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static void AddItem(telvanor3::MonitorItemsResponse& r, const std::string& name,
                      const std::string& md5) {
    auto* item = r.add_monitoritems();
    item->set_scriptname(name);
    item->set_scriptmd5(md5);
    item->set_frequency(60);
  }
  // Runs one cycle with standard output captured.
  bool SyncOnce(std::string* out) {
    ::testing::internal::CaptureStdout();
    // The return value says whether the sync loop should go on.
    const bool go_on = syncMinePluginsOnce(*table_);
    *out = ::testing::internal::GetCapturedStdout();
    return go_on;
  }

  test::TempDir tmp_;
  std::string dir_;
  test::TestClock clock_{test::TestClock::Mode::kManual};
  std::unique_ptr<PluginTable> table_ = std::make_unique<PluginTable>();
};

TEST_F(PluginSyncTest, AssignmentAddsKeepsAndRemovesPluginsAndSwapsTheWatchedLists) {
  // "m-old" runs but is no longer assigned, so it must be stopped and old.sh deleted. "m3" stays
  // assigned and is kept as it is.
  table_->AddNewPlugins({{"m-old", MonitorItem{.ScriptName = "old.sh", .ScriptMD5 = "m-old"}},
                         {"m3", MonitorItem{.ScriptName = "c.sh", .ScriptMD5 = "m3"}}});
  for (const char* name : {"a.sh", "b.sh", "c.sh", "old.sh"}) Touch(name);
  ::mkdir((dir_ + "/stale").c_str(), 0755);
  Touch("stale/inside");

  telvanor3::MonitorItemsResponse answer;
  AddItem(answer, "a.sh,b.sh", "m1,m2");
  AddItem(answer, "c.sh", "m3");
  AddItem(answer, "d.sh", "");  // without an MD5: never started
  auto* proc = answer.add_monitorprocesses();
  proc->set_processname("nginx");
  proc->set_processtype(1);
  answer.add_monitorports(22);
  answer.add_monitorports(8080);
  server_.AddPlugins(answer);

  std::string out;
  EXPECT_TRUE(SyncOnce(&out));
  // Deletion results go to stdout, not to the log. The non-empty directory "stale" cannot be
  // deleted and is reported.
  EXPECT_EQ(out,
            "[cron][syncMinePlugins] Succeed to delete file: old.sh\n"
            "[cron][syncMinePlugins] Fail to delete file: stale\n");
  // a.sh and b.sh are kept because both are named in the comma list "a.sh,b.sh".
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.sh", "b.sh", "c.sh", "stale"}));
  std::vector<std::string> running;
  for (const auto& [md5, item] : table_->Running()) running.push_back(md5);
  // The table key is the whole MD5 list "m1,m2". d.sh, which has no MD5, has no entry.
  EXPECT_EQ(running, (std::vector<std::string>{"m1,m2", "m3"}));
  EXPECT_EQ(table_->Running().at("m1,m2").ScriptName, "a.sh,b.sh");
  // The scheduler of the removed plugin ends once its sleep sees the stop.
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(table_->WaitStopped(std::chrono::milliseconds(10000)));
  ASSERT_EQ(collect::MonitorProcesses()->size(), 1u);
  EXPECT_EQ(collect::MonitorProcesses()->at(0).ProcessName, "nginx");
  EXPECT_EQ(collect::MonitorProcesses()->at(0).ProcessType, 1);
  EXPECT_EQ(*collect::Ports(), (collect::PortList{22, 8080}));
}

TEST_F(PluginSyncTest, EmptyAssignmentClearsEverything) {
  // An empty assignment deletes every file, stops every plugin, empties the port list and logs the
  // clearing.
  table_->AddNewPlugins({{"m1", {}}});
  collect::SetPorts({22});
  Touch("a.sh");
  Touch("b.sh");
  server_.AddPlugins({});
  std::string out;
  EXPECT_TRUE(SyncOnce(&out));
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(table_->Running().empty());
  EXPECT_TRUE(collect::Ports()->empty());
  EXPECT_EQ(log_.Count("[INFO][cron][syncMinePlugins] mine plugins is null,clear all plugins\n"),
            1u);
}

TEST_F(PluginSyncTest, FailedCallChangesNothing) {
  table_->AddNewPlugins({{"m1", {}}});
  collect::SetPorts({22});
  Touch("a.sh");
  // When the call fails, files, table and ports stay as they were, and nothing is printed.
  server_.fail_all = true;
  std::string out;
  EXPECT_TRUE(SyncOnce(&out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.sh"});
  EXPECT_EQ(table_->Running().size(), 1u);
  EXPECT_EQ(*collect::Ports(), collect::PortList{22});
}

TEST_F(PluginSyncTest, MissingDirectoryIsCreatedAndTheSyncGoesOn) {
  // The missing directory is created with its parents. The trailing slash is accepted.
  config_->plugin.dir = dir_ + "/new/plugins/";
  telvanor3::MonitorItemsResponse answer;
  AddItem(answer, "a.sh", "m1");
  server_.AddPlugins(answer);
  std::string out;
  EXPECT_TRUE(SyncOnce(&out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/new/plugins"));
  EXPECT_EQ(table_->Running().size(), 1u);
}

TEST_F(PluginSyncTest, UnreadableDirectoryEndsTheTask) {
  Touch("a-file");  // a directory below a regular file can be neither made nor listed
  config_->plugin.dir = dir_ + "/a-file/plugins";
  server_.AddPlugins({});
  std::string out;
  // false tells the loop to end.
  EXPECT_FALSE(SyncOnce(&out));
  EXPECT_EQ(out, "[cron][syncMinePlugins] Read dir error: " + dir_ + "/a-file/plugins\n");
  // The task returns at once instead of waiting for its next cycle.
  test::TestClock automatic(test::TestClock::Mode::kAutomatic);
  // Stopping after 5 sleeps keeps the loop from running forever if it does not end.
  automatic.StopAfterSleeps(5);
  ::testing::internal::CaptureStdout();
  syncMinePlugins(*table_);
  ::testing::internal::GetCapturedStdout();
  // Exactly one 60 s sleep was taken, so the loop did not go round again after the failed cycle.
  EXPECT_EQ(automatic.sleeps(), std::vector<core::Duration>{std::chrono::seconds(60)});
}

TEST(PluginGaugesTest, StatisticsAreCopiedIntoTheGauges) {
  updateLatency("gauge-test.sh", 42);
  updateLatency("gauge-test.sh", 7);
  updateFailedNum("gauge-test.sh");
  // The failure count is read back instead of assumed, because the statistics maps are
  // process-wide.
  const int64_t failed = GetFailedNumMap().at("gauge-test.sh");
  pluginsToPrometheusOnce();
  // The current gauge holds the last latency (7) and the max gauge the highest one (42).
  EXPECT_EQ(PluginCurrentLatency().Get({"plugin=gauge-test.sh"}), 7);
  EXPECT_EQ(PluginMaxLatency().Get({"plugin=gauge-test.sh"}), 42);
  EXPECT_EQ(PluginFailNum().Get({"plugin=gauge-test.sh"}), static_cast<double>(failed));

  metrics::Registry registry;
  ASSERT_TRUE(RegisterPluginGauges(registry).ok());
  const std::string text = registry.Expose();
  EXPECT_NE(text.find("# HELP sys_host_plugin_max_latency node plugin max latency\n"),
            std::string::npos);
  // The label value is the whole "plugin=..." string, so the exposition shows it nested inside
  // plugin="...".
  EXPECT_NE(text.find("sys_host_plugin_current_latency{plugin=\"plugin=gauge-test.sh\"} 7\n"),
            std::string::npos);
}

}  // namespace
}  // namespace control
