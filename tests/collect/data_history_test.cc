#include "collect/data_history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "collect/cpu_history.h"
#include "collect/process_cpu_table.h"
#include "core/config.h"
#include "support/fake_cmd_runner.h"
#include "core/klog_conf.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace collect {
namespace {

using std::chrono::seconds;

TEST(DataHistoryTest, NetPauseStoresItsDefaultIntoTheConfiguration) {
  auto config = std::make_shared<core::GlobalConfig>();
  config->interval.net.Set(-3);
  core::SetConfig(config);
  EXPECT_EQ(NetHistoryPause(), 60);
  EXPECT_EQ(core::Config()->interval.net.Get(), 60);
  config->interval.net.Set(15);
  EXPECT_EQ(NetHistoryPause(), 15);
  core::SetConfig(std::make_shared<core::GlobalConfig>());
}

TEST(DataHistoryTest, CpuTablePausesStoreTheirDefaults) {
  auto config = std::make_shared<core::GlobalConfig>();
  config->interval.agent.Set(0);
  config->transfer.interval.Set(-1);
  core::SetConfig(config);
  EXPECT_EQ(AgentHistoryPause(), 10);
  EXPECT_EQ(config->interval.agent.Get(), 10);
  EXPECT_EQ(WatchedProcessHistoryPause(), 30);
  EXPECT_EQ(config->transfer.interval.Get(), 60);

  struct Case {
    int64_t interval, pause;
  } cases[] = {{45, 22}, {2, 1}, {1, 1}};  // an interval of 1 still pauses
  for (const Case& c : cases) {
    config->transfer.interval.Set(c.interval);
    EXPECT_EQ(WatchedProcessHistoryPause(), c.pause) << c.interval;
    EXPECT_EQ(config->transfer.interval.Get(), c.interval);
  }
  core::SetConfig(std::make_shared<core::GlobalConfig>());
}

TEST(DataHistoryTest, LoopsSampleAndEndWhenTheProcessStops) {
  test::TempDir dir;
  auto config = std::make_shared<core::GlobalConfig>();
  config->log.logdir = dir.path();
  config->collector.klogfile = dir.file("messages");
  core::SetConfig(config);
  core::SetKlogConfInited(false);  // the follower waits for rules, 3 s at a time
  test::FakeCmdRunner runner;  // records any command the loops would run
  test::TestClock clock;
  clock.StopAfterSleeps(12);
  InitDataHistory();  // returns once the clock refuses further sleeps
  // The pauses of the five loops, and the one-second CPU windows of the agent loop.
  for (core::Duration d : clock.sleeps()) {
    EXPECT_TRUE(d == seconds(1) || d == seconds(60) || d == seconds(10) || d == seconds(30) ||
                d == seconds(3))
        << d.count();
  }
  EXPECT_EQ(config->interval.net.Get(), 60);
  EXPECT_EQ(config->interval.agent.Get(), 10);
  EXPECT_EQ(config->transfer.interval.Get(), 60);
  EXPECT_TRUE(GetProcStats().first.has_value());  // read before the first pause
  // Both CPU-table loops ran their first pass before pausing.
  EXPECT_TRUE(GProcessCPUMap().Get(static_cast<int32_t>(::getpid())).ok());
  // They read /proc themselves: neither ps nor pgrep ran.
  std::vector<std::string> cmds = runner.commands();
  EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "ps aux"), cmds.end());
  EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "pgrep -f agent-update/bin/agent-update"),
            cmds.end());
  core::SetConfig(std::make_shared<core::GlobalConfig>());
}

}  // namespace
}  // namespace collect
