/*
 * Tests the collection loop. RunGroup sleeps a random delay and then runs a pass every interval.
 * RunPass calls each collector of a FuncsAndInterval in order, stamps its samples and hands them
 * to a sink. Time comes from an automatic TestClock whose sleeps advance virtual time at once, so
 * collectors fake slowness with Advance. The BuiltIn counters and LastUploadTime are process-wide
 * atomics, so tests compare deltas or store a start value first.
 */
#include "collect/group_loop.h"

#include <gtest/gtest.h>

#include "collect/counters.h"
#include "core/config.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace collect {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::LogCapture;
using test::TestClock;

const core::SystemTime kStart = test::kTestEpoch;

class GroupLoopTest : public ::testing::Test {
 protected:
  // Stamped samples take their Endpoint from this ip, as the stamping test checks.
  void SetUp() override {
    auto config = std::make_shared<core::GlobalConfig>();
    config->ip.Set("10.0.0.1");
    core::SetConfig(config);
  }
  // Installs a fresh config so the ip does not leak into later tests.
  void TearDown() override { core::SetConfig(std::make_shared<core::GlobalConfig>()); }

  // Appends every sample the pass hands over, in arrival order, for the tests to inspect.
  ValueSink Sink() {
    return [this](metrics::MetricValue&& mv) { queued_.push_back(std::move(mv)); };
  }
  std::vector<metrics::MetricValue> queued_;
};

metrics::MetricValue Sample(const char* name) {
  return metrics::NewMetricValue(name, "gauge", {}, 1);
}

int64_t Unix(core::SystemTime t) {
  return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
}

TEST_F(GroupLoopTest, FirstPassComesOnePeriodAfterARandomDelay) {
  // Repeated because the delay is random; each run needs its own clock starting at kStart.
  for (int run = 0; run < 20; ++run) {
    TestClock clock(TestClock::Mode::kAutomatic, kStart);
    std::vector<core::SystemTime> passes;
    FuncsAndInterval group{{{"Probe",
                             [&]() -> Samples {
                               passes.push_back(core::Now());
                               return std::vector<metrics::MetricValue>{};
                             }}},
                           10};
    // The third argument caps the run at three passes.
    RunGroup(group, Sink(), 3);
    ASSERT_EQ(passes.size(), 3u);
    core::Duration first = passes[0] - kStart;
    // A delay of 0 to 9 s followed by a full 10 s period puts the first pass 10 to 19 s after
    // start.
    EXPECT_GE(first, seconds(10));
    EXPECT_LE(first, seconds(19));
    EXPECT_EQ(passes[1] - passes[0], seconds(10));
    EXPECT_EQ(passes[2] - passes[1], seconds(10));
  }
}

TEST_F(GroupLoopTest, TicksDuringASlowPassCollapseIntoOne) {
  TestClock clock(TestClock::Mode::kAutomatic, kStart);
  std::vector<core::SystemTime> passes;
  FuncsAndInterval group{{{"Slow",
                           [&]() -> Samples {
                             passes.push_back(core::Now());
                             // The first pass spans the ticks at +10 and +20.
                             if (passes.size() == 1) clock.Advance(seconds(25));
                             return std::vector<metrics::MetricValue>{};
                           }}},
                         10};
  // Four passes: the slow one, the single kept tick, then two on the period.
  RunGroup(group, Sink(), 4);
  ASSERT_EQ(passes.size(), 4u);
  const core::SystemTime p = passes[0];
  EXPECT_EQ(passes[1], p + seconds(25));  // the kept tick runs at once
  EXPECT_EQ(passes[2], p + seconds(30));  // then the period resumes its phase
  EXPECT_EQ(passes[3], p + seconds(40));
}

TEST_F(GroupLoopTest, StampsEverySampleOfAPassAlikeInCollectorOrder) {
  TestClock clock(TestClock::Mode::kAutomatic, kStart);
  FuncsAndInterval group{
      {{"First",
        [&]() -> Samples {
          clock.Advance(milliseconds(2500));  // a slow collector
          return std::vector<metrics::MetricValue>{Sample("a"), Sample("b")};
        }},
       {"Second", [&]() -> Samples { return std::vector<metrics::MetricValue>{Sample("c")}; }}},
      30};
  // Taken before the pass, because every sample carries this second even though the first
  // collector takes 2.5 s.
  const core::SystemTime pass_start = core::Now();
  // A baseline, because the counter is global and grows across tests.
  const int64_t produced = BuiltInProcesNum.load();
  EXPECT_EQ(RunPass(group, Sink()), 3u);
  ASSERT_EQ(queued_.size(), 3u);
  EXPECT_EQ(queued_[0].Metric, "a");
  EXPECT_EQ(queued_[1].Metric, "b");
  EXPECT_EQ(queued_[2].Metric, "c");
  for (const auto& mv : queued_) {
    EXPECT_EQ(mv.Endpoint, "10.0.0.1");
    EXPECT_EQ(mv.Timestamp, Unix(pass_start));
    EXPECT_EQ(mv.Frequency, 30);
  }
  EXPECT_EQ(BuiltInProcesNum.load() - produced, 3);
  // Current latency is the pass's duration in ms, which here is the 2500 ms advance of "First".
  EXPECT_EQ(BuiltInCurrentLatency.load(), 2500);
  // GE, because the maximum may already hold a larger value from an earlier test.
  EXPECT_GE(BuiltInMaxLatency.load(), 2500);
  // LastUploadTime is the end of the pass, in Unix seconds.
  EXPECT_EQ(LastUploadTime.load(), Unix(pass_start + milliseconds(2500)));
}

TEST_F(GroupLoopTest, FailedAndEmptyCollectorsAreLoggedAndQueueNothing) {
  TestClock clock(TestClock::Mode::kAutomatic, kStart + seconds(1000));
  LogCapture log;
  // A marker value: a pass that queues nothing must leave it at 123.
  LastUploadTime.store(123);
  FuncsAndInterval group{
      {{"Broken",
        [&]() -> Samples {
          clock.Advance(milliseconds(7));
          // nullopt counts as a failed collector and is logged as an error; the empty vector of
          // "Quiet" is only logged at info level.
          return std::nullopt;
        }},
       {"Quiet", []() -> Samples { return std::vector<metrics::MetricValue>{}; }}},
      60};
  const int64_t produced = BuiltInProcesNum.load();
  EXPECT_EQ(RunPass(group, Sink()), 0u);
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(BuiltInProcesNum.load(), produced);
  // Latency is still recorded for a pass that queues nothing.
  EXPECT_EQ(BuiltInCurrentLatency.load(), 7);
  EXPECT_EQ(LastUploadTime.load(), 123);
  EXPECT_EQ(log.Count("[ERROR][cron][collect] items is nil, func name: Broken\n"), 1u)
      << log.Text();
  EXPECT_EQ(log.Count("[INFO][cron][collect] items length is 0, func name: Quiet\n"), 1u);
}

TEST_F(GroupLoopTest, MaxLatencyNeverGoesDown) {
  TestClock clock(TestClock::Mode::kAutomatic, kStart);
  // Cleared so that the 900 ms pass sets the maximum.
  BuiltInMaxLatency.store(0);
  auto slow = [&](int ms) {
    return FuncsAndInterval{{{"S",
                              [&clock, ms]() -> Samples {
                                clock.Advance(milliseconds(ms));
                                return std::vector<metrics::MetricValue>{};
                              }}},
                            60};
  };
  RunPass(slow(900), Sink());
  RunPass(slow(40), Sink());
  EXPECT_EQ(BuiltInCurrentLatency.load(), 40);
  EXPECT_EQ(BuiltInMaxLatency.load(), 900);
}

TEST_F(GroupLoopTest, StopsWhenTheClockSaysTheProcessIsStopping) {
  TestClock clock(TestClock::Mode::kAutomatic, kStart);
  clock.StopAfterSleeps(3);  // the random delay and two periods
  int passes = 0;
  FuncsAndInterval group{{{"P",
                           [&]() -> Samples {
                             ++passes;
                             return std::vector<metrics::MetricValue>{Sample("x")};
                           }}},
                         5};
  // With no pass cap, the loop ends only when the clock reports stopping, here after two passes of
  // one sample each.
  RunGroup(group, Sink());
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(queued_.size(), 2u);
}

// Collect under a default config logs that transfer is disabled and sleeps one second, with no
// group loop started.
TEST_F(GroupLoopTest, CollectWithTransferDisabledStartsNothing) {
  TestClock clock(TestClock::Mode::kAutomatic, kStart);
  LogCapture log;
  Collect();
  EXPECT_EQ(clock.sleeps(), std::vector<core::Duration>{seconds(1)});
  EXPECT_EQ(log.Count("[WARN][cron][Collect] transfer is disable\n"), 1u) << log.Text();
}

}  // namespace
}  // namespace collect
