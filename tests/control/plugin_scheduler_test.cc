/*
 * Tests PluginScheduler, which waits a random offset below the plugin's frequency and then calls
 * its run function once per period on the test clock until Stop. FixedRandom replaces the
 * process-wide random source so that the offset is known. RunRecorder records each run's clock
 * time relative to kStart and can hold runs open, so a test can stop the scheduler in the middle
 * of a run. An automatic clock lets the sleeps pass at once, while a manual one holds them until
 * Advance.
 */
#include "control/plugin_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "core/random.h"
#include "support/test_clock.h"
#include "support/wait.h"

namespace control {
namespace {

using std::chrono::seconds;

constexpr int64_t kStart = 1700000000;

// Draws a fixed offset and remembers the bound it was asked for.
class FixedRandom final : public core::RandomSource {
 public:
  // Registers itself as the process-wide random source, and the destructor unregisters it, so it
  // must outlive the scheduler's draws.
  explicit FixedRandom(int64_t value) : value_(value) { core::SetRandomForTest(this); }
  ~FixedRandom() override { core::SetRandomForTest(nullptr); }
  int64_t Int(int64_t n) override {
    last_n = n;
    // Returns the fixed value only while it is below the bound, and 0 otherwise: 17 with a bound
    // of 60 gives 17.
    return value_ < n ? value_ : 0;
  }
  std::atomic<int64_t> last_n{0};

 private:
  const int64_t value_;
};

// Records the clock time of every run. Run number `block_at` (and every later one)
// waits for Release, so that a test holds a run in progress.
class RunRecorder {
 public:
  explicit RunRecorder(int block_at, std::function<void(int)> on_run = nullptr)
      : block_at_(block_at), on_run_(std::move(on_run)) {}

  PluginScheduler::RunFn Fn() {
    return [this](const MonitorItem&) {
      int n;
      {
        absl::MutexLock lock(&mu_);
        times_.push_back(core::NowUnix() - kStart);
        // Runs are numbered from 1, and the number is taken under the same lock as the time.
        n = static_cast<int>(times_.size());
      }
      if (on_run_) on_run_(n);
      // From run block_at on, each run waits for Release. The 20 s cap keeps a failing test from
      // hanging.
      if (n >= block_at_) release_.WaitForNotificationWithTimeout(absl::Seconds(20));
    };
  }
  std::vector<int64_t> Times() {
    absl::MutexLock lock(&mu_);
    return times_;
  }
  bool WaitForRuns(size_t n) {
    return test::WaitUntil([&] { return Times().size() >= n; }, std::chrono::seconds(10));
  }
  void Release() { release_.Notify(); }

 private:
  const int block_at_;
  const std::function<void(int)> on_run_;
  absl::Notification release_;
  absl::Mutex mu_;
  std::vector<int64_t> times_ ABSL_GUARDED_BY(mu_);
};

MonitorItem Plugin(int64_t frequency) {
  MonitorItem item;
  item.ScriptName = "sched.sh";
  item.ScriptMD5 = "0123";
  item.Frequency = frequency;
  return item;
}

TEST(PluginSchedulerTest, ZeroOrNegativeFrequencyRunsEverySixtySecondsAfterTheOffset) {
  for (int64_t frequency : {0, -5}) {
    SCOPED_TRACE(frequency);
    test::TestClock clock(test::TestClock::Mode::kAutomatic);
    FixedRandom random(17);
    RunRecorder runs(3);
    {
      PluginScheduler scheduler(Plugin(frequency), runs.Fn());
      EXPECT_EQ(scheduler.Plugin().Frequency, 60);
      scheduler.Schedule();
      ASSERT_TRUE(runs.WaitForRuns(3));
      scheduler.Stop();
      runs.Release();
    }  // joined here
    EXPECT_EQ(random.last_n.load(), 60);
    // Frequency 0 or -5 becomes 60, and the offset is drawn below 60. The first run comes at 17 +
    // 60 = 77, then every 60 s: 137 and 197.
    EXPECT_EQ(runs.Times(), (std::vector<int64_t>{77, 137, 197}));
  }
}

TEST(PluginSchedulerTest, TicksThatPassDuringARunCollapseIntoOne) {
  test::TestClock clock(test::TestClock::Mode::kAutomatic);
  FixedRandom random(0);
  // The first run takes 35 s: the ticks at 20, 30 and 40 s pass meanwhile.
  RunRecorder runs(3, [&](int n) {
    if (n == 1) clock.Advance(seconds(35));
  });
  PluginScheduler scheduler(Plugin(10), runs.Fn());
  scheduler.Schedule();
  ASSERT_TRUE(runs.WaitForRuns(3));
  scheduler.Stop();
  runs.Release();
  // Offset 0 gives the first run at 10. That run moves the clock to 45, so the missed ticks at 20,
  // 30 and 40 s produce a single run at 45, and the next regular tick gives 50.
  EXPECT_EQ(runs.Times(), (std::vector<int64_t>{10, 45, 50}));
}

TEST(PluginSchedulerTest, StopLetsTheRunInProgressFinishAndStartsNoOther) {
  test::TestClock clock(test::TestClock::Mode::kAutomatic);
  FixedRandom random(3);
  RunRecorder runs(1);
  PluginScheduler scheduler(Plugin(10), runs.Fn());
  scheduler.Schedule();
  ASSERT_TRUE(runs.WaitForRuns(1));
  scheduler.Stop();
  EXPECT_FALSE(scheduler.Finished());  // the run goes on
  runs.Release();
  EXPECT_TRUE(test::WaitUntil([&] { return scheduler.Finished(); }, std::chrono::seconds(10)));
  // Offset 3 plus a 10 s period puts the only run at 13.
  EXPECT_EQ(runs.Times(), std::vector<int64_t>{13});
}

TEST(PluginSchedulerTest, StopDuringTheOffsetEndsTheTaskWithoutARun) {
  test::TestClock clock(test::TestClock::Mode::kManual);
  FixedRandom random(50);
  RunRecorder runs(1);
  PluginScheduler scheduler(Plugin(60), runs.Fn());
  scheduler.Schedule();
  // Waits until the scheduler is asleep inside its offset before stopping it.
  ASSERT_TRUE(clock.WaitForSleepers(1, std::chrono::milliseconds(5000)));
  scheduler.Stop();
  clock.Advance(seconds(1));  // the end of the current piece of the offset
  EXPECT_TRUE(test::WaitUntil([&] { return scheduler.Finished(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(runs.Times().empty());
}

}  // namespace
}  // namespace control
