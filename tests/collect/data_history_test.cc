#include "collect/data_history.h"

#include <gtest/gtest.h>

#include "collect/cpu_history.h"
#include "core/config.h"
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

TEST(DataHistoryTest, LoopsSampleAndEndWhenTheProcessStops) {
  auto config = std::make_shared<core::GlobalConfig>();
  core::SetConfig(config);
  test::TestClock clock;
  clock.StopAfterSleeps(8);
  InitDataHistory();  // returns once the clock refuses further sleeps
  std::vector<core::Duration> sleeps = clock.sleeps();
  // Eight granted sleeps, then one refused sleep ends each of the two loops.
  EXPECT_EQ(sleeps.size(), 10u);
  for (core::Duration d : sleeps) EXPECT_TRUE(d == seconds(1) || d == seconds(60));
  EXPECT_EQ(config->interval.net.Get(), 60);
  EXPECT_TRUE(GetProcStats().first.has_value());  // read before the first pause
  core::SetConfig(std::make_shared<core::GlobalConfig>());
}

}  // namespace
}  // namespace collect
