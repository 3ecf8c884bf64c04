/*
 * Tests the heartbeat background tasks ReportVersion, UpdateHeartbeatAlive and UpdateKlogConf,
 * plus the NextAliveCount step. The tasks run under the test clock in automatic mode with a sleep
 * limit that ends their loops, and the test then reads back what the test server recorded and what
 * the task logged. SetUp and TearDown reset the process-wide kernel-log rule cache and its inited
 * flag, so each test starts and ends with no rules.
 */
#include "control/hbs_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "control/hbs_fixture.h"
#include "core/klog_conf.h"
#include "support/test_clock.h"
#include "telvanor3.pb.h"

namespace control {
namespace {

using std::chrono::seconds;

class HbsTasksTest : public HbsFixture {
 protected:
  void SetUp() override {
    HbsFixture::SetUp();
    core::KlogConfPointer().ResetForTest();
    core::SetKlogConfInited(false);
  }
  void TearDown() override {
    core::KlogConfPointer().ResetForTest();
    core::SetKlogConfInited(false);
    HbsFixture::TearDown();
  }

  // Builds n rules with ids 1..n and names rule0..rule(n-1). The session id "sid<n>" is the one
  // quoted by the task's log line for an empty answer.
  static telvanor3::KernelLogConfResponse Rules(int n) {
    telvanor3::KernelLogConfResponse r;
    for (int i = 0; i < n; ++i) {
      auto* rule = r.add_klogconfs();
      rule->set_id(i + 1);
      rule->set_name("rule" + std::to_string(i));
    }
    r.set_sessionid("sid" + std::to_string(n));
    return r;
  }

  static int Count(const std::vector<core::Duration>& sleeps, core::Duration d) {
    int n = 0;
    // The comparison adds 1 for each sleep equal to d.
    for (core::Duration s : sleeps) n += s == d;
    return n;
  }
};

TEST_F(HbsTasksTest, VersionIsReportedThreeTimesThenTheTaskEnds) {
  // Trace of this setup: call 1 fails and is retried after a 1 s tick, call 2 fails, call 3
  // succeeds, call 4 fails, and calls 5 and 6 succeed. That gives six requests and a 600 s sleep
  // after each of the three successes.
  server_.FailCalls({1, 2, 4});
  test::TestClock clock(test::TestClock::Mode::kAutomatic);
  clock.StopAfterSleeps(100);  // a task that never ends fails instead of hanging
  ReportVersion();
  const auto sent = server_.versions();
  ASSERT_EQ(sent.size(), 6u);  // three refused, three taken
  for (const auto& req : sent) EXPECT_EQ(req.version(), "2.4.7");
  EXPECT_EQ(Count(clock.sleeps(), seconds(600)), 3);
  // Failed attempts are repeated on the next one-second tick.
  EXPECT_EQ(clock.sleeps().front(), seconds(1));
  EXPECT_EQ(log_.Count("[INFO][cron][ReportVersion] Report version success\n"), 1u);
  // The task ended on its own, not through the sleep limit.
  EXPECT_LT(clock.sleeps().size(), 100u);
}

TEST_F(HbsTasksTest, LivenessCountAdvancesOnFailuresToo) {
  // Only the second signal is refused, yet the counts sent still run 1, 2, 3.
  server_.FailCalls({2});
  test::TestClock clock(test::TestClock::Mode::kAutomatic);
  clock.StopAfterSleeps(3);
  UpdateHeartbeatAlive();
  const auto sent = server_.alive();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].count(), 1);
  EXPECT_EQ(sent[1].count(), 2);
  EXPECT_EQ(sent[2].count(), 3);
  // alive_interval 0: every signal waits 60 s, the first one too.
  EXPECT_EQ(clock.sleeps(), std::vector<core::Duration>(4, seconds(60)));
  // The first signal is sent after the first 60 s sleep, so its timestamp is epoch + 60.
  EXPECT_EQ(sent[0].timestamp(), 1700000060);
  EXPECT_EQ(log_.Count("[ERROR][cron][UpdateHeartbeatAlive] Update heartbeat alive failed in "
                       "count 2: test hbs refuses\n"),
            1u);
  // The third request is stamped epoch + 180 and the server adds 1, giving 1700000181. The logged
  // duration is 60 s in nanoseconds.
  EXPECT_EQ(log_.Count("[INFO][cron][UpdateHeartbeatAlive] Count 3 alive signal got response, "
                       "timestamp: 1700000181, duration:60000000000\n"),
            1u);
}

TEST_F(HbsTasksTest, LivenessPeriodComesFromTheConfiguration) {
  config_->heartbeat.alive_interval = 15;
  test::TestClock clock(test::TestClock::Mode::kAutomatic);
  // One sleep of the configured 15 s, during which exactly one signal is sent.
  clock.StopAfterSleeps(1);
  UpdateHeartbeatAlive();
  EXPECT_EQ(server_.alive().size(), 1u);
  EXPECT_EQ(clock.sleeps().front(), seconds(15));
}

TEST_F(HbsTasksTest, LivenessCountStartsAgainAfterAYearOfSignals) {
  struct Case {
    int64_t count, next;
    bool reset;
  };
  const Case cases[] = {
      {0, 1, false}, {41, 42, false}, {518399, 518400, false}, {518400, 1, true}, {600000, 1, true}};
  for (const Case& c : cases) {
    test::LogCapture log;
    EXPECT_EQ(NextAliveCount(c.count), c.next) << c.count;
    EXPECT_EQ(log.Count("[INFO][cron][UpdateHeartbeatAlive] Alive count add up for one "
                        "year,reset aliveCount = 0!\n"),
              c.reset ? 1u : 0u)
        << c.count;
  }
}

TEST_F(HbsTasksTest, RulesFillTheCacheAndAnEmptyAnswerKeepsThem) {
  // The first cycle gets two rules and the second gets none; that empty answer is then repeated.
  server_.AddKlog(Rules(2));
  server_.AddKlog(Rules(0));
  test::TestClock clock(test::TestClock::Mode::kAutomatic);
  clock.StopAfterSleeps(1);  // two cycles, 300 s apart
  UpdateKlogConf();
  EXPECT_EQ(server_.klogs().size(), 2u);
  EXPECT_EQ(clock.sleeps().front(), seconds(300));
  // The empty second answer does not replace the cached rules, and its session id sid0 is quoted
  // in the error.
  ASSERT_EQ(core::KlogConfPointer().GetItems()->size(), 2u);
  EXPECT_EQ(core::KlogConfPointer().GetItems()->at(1).Name, "rule1");
  EXPECT_TRUE(core::KlogConfInited());
  EXPECT_EQ(log_.Count("[DEBUG][cron][UpdataKlogConf] 2 klog config updated, count:1\n"), 1u);
  EXPECT_EQ(log_.Count("[ERROR][cron][UpdataKlogConf] no klog config be found in count 2: "
                       "SessionId sid0\n"),
            1u);
}

TEST_F(HbsTasksTest, FailedRuleUpdateLeavesTheFlagDown) {
  server_.fail_all = true;
  core::SetKlogConfInited(true);  // the task clears it as it starts
  test::TestClock clock(test::TestClock::Mode::kAutomatic);
  // With a limit of 0 the task runs one cycle and stops at its first sleep.
  clock.StopAfterSleeps(0);
  UpdateKlogConf();
  EXPECT_FALSE(core::KlogConfInited());
  // The refused call leaves the rule cache empty.
  EXPECT_TRUE(core::KlogConfPointer().GetItems()->empty());
  EXPECT_EQ(log_.Count("[ERROR][cron][UpdataKlogConf] klog config update failed in count 1: "
                       "test hbs refuses\n"),
            1u);
}

}  // namespace
}  // namespace control
