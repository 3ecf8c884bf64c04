#include "control/plugins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "support/test_clock.h"

namespace control {
namespace {

MonitorItem Item(const std::string& md5, int64_t frequency) {
  MonitorItem item;
  item.ScriptName = md5 + ".sh";
  item.ScriptMD5 = md5;
  item.Frequency = frequency;
  return item;
}

// The schedulers wait out their offsets on a manual clock, so no plugin ever runs.
class PluginTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    clock_.Stop();  // ends every waiting sleep, so the schedulers' tasks end
    table_.reset();
  }
  // Wakes the schedulers' sleeps so that stopped ones see their Quit, and waits.
  bool Settle() {
    clock_.Advance(std::chrono::seconds(1));
    return table_->WaitStopped(std::chrono::milliseconds(10000));
  }

  test::TestClock clock_{test::TestClock::Mode::kManual};
  std::unique_ptr<PluginTable> table_ = std::make_unique<PluginTable>();
};

TEST_F(PluginTableTest, AddStartsNewPluginsAndLeavesRunningOnesAsTheyAre) {
  table_->AddNewPlugins({{"m1", Item("m1", 0)}, {"m2", Item("m2", -3)}});
  ASSERT_EQ(table_->Running().size(), 2u);
  EXPECT_EQ(table_->Running().at("m1").Frequency, 60);
  EXPECT_EQ(table_->Running().at("m2").Frequency, 60);
  // Same MD5, another period: the running plugin is not touched.
  table_->AddNewPlugins({{"m1", Item("m1", 5)}, {"m3", Item("m3", 20)}});
  EXPECT_EQ(table_->Running().at("m1").Frequency, 60);
  EXPECT_EQ(table_->Running().at("m3").Frequency, 20);
  EXPECT_EQ(table_->Running().size(), 3u);
}

TEST_F(PluginTableTest, RemovedPluginsAreStopped) {
  table_->AddNewPlugins({{"m1", Item("m1", 30)}, {"m2", Item("m2", 30)}, {"m3", Item("m3", 30)}});
  table_->DelNoUsePlugins({{"m2", Item("m2", 30)}});
  ASSERT_EQ(table_->Running().size(), 1u);
  EXPECT_EQ(table_->Running().count("m2"), 1u);
  EXPECT_TRUE(Settle());
  table_->ClearAllPlugins();
  EXPECT_TRUE(table_->Running().empty());
  EXPECT_TRUE(Settle());
}

}  // namespace
}  // namespace control
