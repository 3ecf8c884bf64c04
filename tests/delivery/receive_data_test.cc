/*
 * Exercises ReceiveData, the stage that queues metric values from producers, groups them into
 * batches and sends each batch to the transfer service. It also sends each batch to a gray service
 * when one is configured. Failed batches are retried, then spooled to disk through a SpoolWriter.
 * After a window of failing sends a path pauses, and at stop everything still queued or batched is
 * spooled. StartManual runs the background consumer and timer on a manual clock that the test
 * advances. Direct drives appendData and sendData synchronously on an instant clock. FakeSender
 * records each call's values, retry index and gray flag, and can be scripted to fail.
 */
#include "delivery/receive_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "absl/synchronization/notification.h"
#include "delivery/backoff.h"
#include "delivery/delivery_fixture.h"
#include "delivery/spool_record.h"
#include "delivery/transfer_counters.h"
#include "support/wait.h"

namespace delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ReceiveDataTest : public DeliveryFixture {
 protected:
  void TearDown() override {
    // Stopping the clock first wakes any task asleep on it, so destroying data_ does not wait out
    // a sleep. data_ is released before the fixture's own teardown runs.
    if (clock_) clock_->Stop();
    data_.reset();
    DeliveryFixture::TearDown();
  }

  // A ReceiveData whose tasks run on a manual clock.
  ReceiveData& StartManual(int64_t queuelen, bool consumer, bool timer) {
    UseClock(test::TestClock::Mode::kManual);
    data_ = std::make_unique<ReceiveData>(queuelen, writer_);
    // StoreMetricValue starts the consumer that moves queued values into the batch.
    // PackageDataTimer starts the timer that sends the batch at the configured frequency.
    if (consumer) data_->StoreMetricValue();
    if (timer) data_->PackageDataTimer(config_->package.frequency);
    return *data_;
  }

  // Moves the manual clock on a second at a time until `pred` holds (at most 10 s
  // of real time). The tasks' sleeps begin at moments the test does not see.
  template <typename Pred>
  bool AdvanceUntil(Pred pred) {
    return test::WaitUntil(
        [&] {
          // The predicate is checked before each advance, so the clock never moves a second past
          // the moment it first holds.
          if (pred()) return true;
          clock_->Advance(1s);
          return false;
        },
        10s);
  }

  // A ReceiveData driven by direct calls; its pauses take no time.
  ReceiveData& Direct() {
    UseClock(test::TestClock::Mode::kInstant);
    data_ = std::make_unique<ReceiveData>(config_->package.queuelen, writer_);
    return *data_;
  }

  // Sends one batch of `n` values starting at `first`.
  void SendBatch(ReceiveData& data, int first, int n = 2) {
    // appendData puts values straight into the batch, bypassing the queue, and sendData then sends
    // that batch at once.
    for (int i = first; i < first + n; ++i) data.appendData(Value(i));
    data.sendData();
  }

  // Every value stored in the files of `dir`, file by file in name order.
  std::vector<metrics::MetricValue> Spooled(const std::string& dir) {
    std::vector<metrics::MetricValue> out;
    for (const std::string& name : Entries(dir)) {
      for (const std::string& line : Lines(dir + "/" + name)) {
        metrics::MetricValue v;
        // A line that fails to decode still adds a default value, so the failure also shows up in
        // the comparison of values.
        EXPECT_TRUE(DecodeSpoolRecord(line, &v).ok()) << line;
        out.push_back(v);
      }
    }
    return out;
  }

  // Destination for batches that fail, pause or are left over at stop. It is shared with every
  // ReceiveData the test creates.
  SpoolWriter writer_;
  std::unique_ptr<ReceiveData> data_;
};

TEST_F(ReceiveDataTest, FullBatchesAreSentBySize) {
  config_->package.size = 3;
  Publish();
  ReceiveData& data = StartManual(100, /*consumer=*/true, /*timer=*/false);
  // With size 3, seven values make two full batches (0 to 2 and 3 to 5). Value 6 stays in the
  // batch, which is what the wait below checks.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(data.Put(Value(i)));
  // Past the consumer's random start delay.
  ASSERT_TRUE(AdvanceUntil([&] { return sender_.CallCount() == 2 && data.BatchSize() == 1; }));
  auto calls = sender_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].values, Values(0, 3));
  EXPECT_EQ(calls[1].values, Values(3, 6));
  // The first attempt of a batch carries retry index 0 and goes to the main path.
  EXPECT_EQ(calls[0].retry, 0);
  EXPECT_FALSE(calls[0].gray);
}

TEST_F(ReceiveDataTest, TimerSendsAPartialBatch) {
  ReceiveData& data = StartManual(100, true, true);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(data.Put(Value(i)));
  // No size limit is reached here. The timer alone sends the five values as one call and leaves
  // the batch empty.
  ASSERT_TRUE(AdvanceUntil([&] { return sender_.CallCount() == 1; }));
  auto calls = sender_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].values, Values(0, 5));
  EXPECT_EQ(data.BatchSize(), 0u);
}

TEST_F(ReceiveDataTest, SizeOneSendsEveryValueAlone) {
  config_->package.size = 1;
  Publish();
  ReceiveData& data = StartManual(100, true, false);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(data.Put(Value(i)));
  ASSERT_TRUE(AdvanceUntil([&] { return sender_.CallCount() == 4; }));
  auto calls = sender_.Calls();
  // Each call carries exactly one value, in the order the values were put.
  for (int i = 0; i < 4; ++i) EXPECT_THAT(calls[i].values, ElementsAre(Value(i)));
}

TEST_F(ReceiveDataTest, TimerWithAnEmptyBatchSendsNothing) {
  ReceiveData& data = StartManual(100, false, true);
  ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));  // the timer's first tick is now fixed
  for (int tick = 0; tick < 3; ++tick) {
    // The count of recorded sleeps grows each time the timer goes back to sleep after a tick.
    const size_t before = clock_->sleeps().size();
    clock_->Advance(10s);
    // The timer woke and slept again.
    ASSERT_TRUE(test::WaitUntil([&] { return clock_->sleeps().size() > before; }, 10s));
  }
  // Three ticks found an empty batch, and none of them reached the sender.
  EXPECT_EQ(sender_.CallCount(), 0u);
  // The value goes straight into the batch with no consumer running, so only the timer can send
  // it.
  data.appendData(Value(1));
  ASSERT_TRUE(AdvanceUntil([&] { return sender_.CallCount() == 1; }));
  EXPECT_THAT(sender_.Calls()[0].values, ElementsAre(Value(1)));
}

TEST_F(ReceiveDataTest, ConsumerNeverDropsWithAOneValueQueue) {
  config_->package.size = 10;
  config_->package.queuelen = 0;
  Publish();
  // A requested length of 0 still yields a queue that holds one value, as QueueCapacity shows.
  ReceiveData& data = StartManual(0, true, false);
  EXPECT_EQ(data.QueueCapacity(), 1u);
  std::atomic<int> refused{0};
  std::thread producer([&] {
    // Put waits while the queue is full and returns false only when the value is refused. The test
    // expects no refusals while the consumer keeps draining.
    for (int i = 0; i < 50; ++i) refused += data.Put(Value(i)) ? 0 : 1;
  });
  // Fifty values with size 10 make five full batches.
  bool all = AdvanceUntil([&] { return sender_.CallCount() == 5; });
  clock_->Stop();
  // The clock is stopped and SpoolOnStop called before the join, so a producer still blocked in
  // Put returns and the join cannot hang.
  data_->SpoolOnStop(1s);  // frees a producer still waiting if the test failed
  producer.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(sender_.Delivered(), Values(0, 50));
  // The queue never overflows, so the log must not contain the overflow message.
  EXPECT_EQ(log_.Count("receiveQueue len exceed"), 0u);
}

TEST_F(ReceiveDataTest, AFailedBatchIsRetriedThriceThenSpooled) {
  ReceiveData& data = Direct();
  // From here on every main-path call fails.
  sender_.FailMain(true);
  const int64_t retries = TransferRetryNum.load();
  SendBatch(data, 0, 3);
  auto calls = sender_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The three attempts carry retry indexes 0, 1 and 2, and each resends the whole batch.
    EXPECT_EQ(calls[i].retry, i);
    EXPECT_EQ(calls[i].values, Values(0, 3));
  }
  // The retry counter counts only the attempts after the first, so three attempts add 2.
  EXPECT_EQ(TransferRetryNum.load() - retries, 2);
  // After the third failure the batch is written to the main spool directory.
  EXPECT_EQ(Spooled(spool_), Values(0, 3));
  EXPECT_EQ(
      log_.Count("[ERROR][cache][sendData] ReceiveData， sender to transfer failed, retry  0\n"),
      1u);
  EXPECT_EQ(log_.Count("sender to transfer failed, retry  2\n"), 1u);
  // Whether sent or spooled, the batch is cleared afterwards.
  EXPECT_EQ(data.BatchSize(), 0u);
}

TEST_F(ReceiveDataTest, AFailedBatchIsLostWhenResendIsDisabled) {
  config_->resend.enabled = false;
  Publish();
  ReceiveData& data = Direct();
  sender_.FailMain(true);
  SendBatch(data, 0, 3);
  // The three attempts still happen, but with resend off the failed batch is dropped rather than
  // spooled.
  EXPECT_EQ(sender_.CallCount(), 3u);
  EXPECT_TRUE(Entries(spool_).empty());
}

TEST_F(ReceiveDataTest, ARetryThatSucceedsIsNotSpooled) {
  ReceiveData& data = Direct();
  sender_.SetScript([](const FakeSender::Call& c) {
    // The first attempt fails and the first retry succeeds, so exactly two calls are made and
    // nothing is spooled.
    return c.retry == 0 ? absl::UnavailableError("down") : absl::OkStatus();
  });
  SendBatch(data, 0, 3);
  EXPECT_EQ(sender_.CallCount(), 2u);
  EXPECT_EQ(sender_.Delivered(), Values(0, 3));
  EXPECT_TRUE(Entries(spool_).empty());
}

TEST_F(ReceiveDataTest, TenFailedBatchesOpenAPauseThatSpoolsWithoutCalls) {
  ReceiveData& data = Direct();
  sender_.FailMain(true);
  // Ten sends of two values, each failing all three attempts, give 30 calls. At the tenth send the
  // window is evaluated: every attempt failed, so the main path opens a 30 s pause and ReqCount
  // restarts at 0.
  for (int b = 0; b < 10; ++b) SendBatch(data, 2 * b);
  EXPECT_EQ(sender_.CallCount(), 30u);
  auto state = data.Backoff();
  EXPECT_EQ(state.main.SleepTime, 30);
  EXPECT_GT(state.main.StartSleepTime, 0);
  EXPECT_EQ(state.ReqCount, 0);

  const int64_t retries = TransferRetryNum.load();
  // While the pause is open, batches are spooled straight away, with no call and no retry counted.
  for (int b = 10; b < 13; ++b) SendBatch(data, 2 * b);
  EXPECT_EQ(sender_.CallCount(), 30u);
  EXPECT_EQ(TransferRetryNum.load(), retries);
  EXPECT_EQ(Spooled(spool_), Values(0, 26));  // ten failed batches, then three paused ones
}

TEST_F(ReceiveDataTest, APauseSpoolsEvenWhenResendIsDisabled) {
  config_->resend.enabled = false;
  Publish();
  ReceiveData& data = Direct();
  sender_.FailMain(true);
  for (int b = 0; b < 10; ++b) SendBatch(data, 2 * b);  // lost: resend is off
  // The pause stores the batch even though resend is off. Only the ten earlier failed batches were
  // dropped.
  SendBatch(data, 100);
  EXPECT_EQ(sender_.CallCount(), 30u);
  EXPECT_EQ(Spooled(spool_), Values(100, 102));
}

TEST_F(ReceiveDataTest, ASuccessAfterThePauseReturnsThePathToZero) {
  ReceiveData& data = Direct();
  sender_.FailMain(true);
  for (int b = 0; b < 10; ++b) SendBatch(data, 2 * b);
  ASSERT_EQ(data.Backoff().main.SleepTime, 30);
  // The clock is moved past the 30 s pause, so the next send tries the service again.
  clock_->Advance(31s);
  // After the pause: every first attempt fails, every retry succeeds.
  sender_.SetScript([](const FakeSender::Call& c) {
    return c.retry == 0 ? absl::UnavailableError("down") : absl::OkStatus();
  });
  const size_t before = sender_.CallCount();
  for (int b = 0; b < 10; ++b) SendBatch(data, 100 + 2 * b);
  // Ten batches at two calls each (a failed first attempt, then a successful retry) give 20 calls.
  EXPECT_EQ(sender_.CallCount() - before, 20u);
  auto state = data.Backoff();
  // The window held successes, so the pause is cleared back to zero.
  EXPECT_EQ(state.main.SleepTime, 0);
  EXPECT_EQ(state.main.StartSleepTime, 0);
}

TEST_F(ReceiveDataTest, RepeatedFailuresClimbTheLadder) {
  ReceiveData& data = Direct();
  sender_.FailMain(true);
  std::vector<int64_t> seen;
  for (int round = 0; round < 5; ++round) {
    // Each round fills a window of ten failing sends. The clock is then moved just past the
    // resulting pause so the next round calls the service again.
    for (int b = 0; b < 10; ++b) SendBatch(data, b);
    seen.push_back(data.Backoff().main.SleepTime);
    clock_->Advance(std::chrono::seconds(data.Backoff().main.SleepTime + 1));
  }
  // Each all-failed window after an expired pause takes the next step: 30, 60, 120, then 300, and
  // 300 is the cap.
  EXPECT_THAT(seen, ElementsAre(30, 60, 120, 300, 300));
}

TEST_F(ReceiveDataTest, ABatchFoundEmptyIsStillSentAndCounted) {
  // What a timer tick finds when the consumer sent the batch between the tick's
  // look at the batch and its send.
  struct Case {
    const char* gray;
    size_t calls;
    int64_t success_gray;
  };
  // A batch found empty is still sent once to the main path, and also to the gray path when one is
  // configured. Each successful send is counted, so the gray case counts one gray success.
  for (const Case& c : {Case{"", 1, 0}, Case{"/telvanor3/gray", 2, 1}}) {
    SCOPED_TRACE(c.gray);
    config_->transfer.gray = c.gray;
    Publish();
    ReceiveData& data = Direct();
    const size_t before = sender_.CallCount();
    data.sendData();
    const auto calls = sender_.Calls();
    ASSERT_EQ(calls.size() - before, c.calls);
    EXPECT_FALSE(calls[before].gray);
    EXPECT_EQ(calls[before].retry, 0);
    EXPECT_TRUE(calls[before].values.empty());
    if (c.calls == 2) {
      EXPECT_TRUE(calls[before + 1].gray);
      EXPECT_TRUE(calls[before + 1].values.empty());
    }
    const auto state = data.Backoff();
    // The empty send counts as one request and one success, and with no failure nothing is
    // spooled.
    EXPECT_EQ(state.ReqCount, 1);
    EXPECT_EQ(state.SuccessCount, 1);
    EXPECT_EQ(state.FailedCount, 0);
    EXPECT_EQ(state.SuccessCountGray, c.success_gray);
    EXPECT_TRUE(Entries(spool_).empty());
    EXPECT_TRUE(Entries(spool_gray_).empty());
  }
}

TEST_F(ReceiveDataTest, AnEmptySendCountsInTheBackoffWindow) {
  ReceiveData& data = Direct();
  // The main service is down; an empty Update succeeds without a call.
  sender_.SetScript([](const FakeSender::Call& c) {
    // A batch with values fails on every attempt, while an empty batch succeeds.
    return c.values.empty() ? absl::OkStatus() : absl::UnavailableError("down");
  });
  // Nine failing sends make 27 calls. ReqCount counts sends, not calls, so it stands at 9.
  for (int b = 0; b < 9; ++b) SendBatch(data, 2 * b);
  ASSERT_EQ(data.Backoff().ReqCount, 9);
  // The tenth send completes the window. It holds a success, so evaluation opens no pause.
  data.sendData();  // the tenth send: its success keeps the path from pausing
  auto state = data.Backoff();
  EXPECT_EQ(state.ReqCount, 0);  // evaluated
  EXPECT_EQ(state.main.SleepTime, 0);
  SendBatch(data, 100);  // a new window has begun
  state = data.Backoff();
  EXPECT_EQ(state.ReqCount, 1);
  // In the new window, one send with three failed attempts gives FailedCount 3. FailedCount counts
  // attempts while ReqCount counts sends.
  EXPECT_EQ(state.FailedCount, 3);
  EXPECT_EQ(state.main.SleepTime, 0);
  // The total is 27 calls from the nine failing sends, 1 for the empty send and 3 for the last
  // batch.
  EXPECT_EQ(sender_.CallCount(), 9 * 3 + 1 + 3u);
}

// Each row gives failed and succeeded counts for one window, the current second, and the PathPause
// {StartSleepTime, SleepTime} before and after evaluation. With 3 failed and the pause {900,120}
// ended (1200 is at least 900+120), the pause restarts at 1200 and steps up to 300. At 1000 inside
// {900,300} (1000 < 1200) it stays unchanged. Any success with a failure clears it, and an empty
// window keeps it.
TEST(DeliveryPauseLadder, EvaluationTable) {
  struct Case {
    int64_t failed, succeeded, start;
    PathPause before, after;
  };
  const Case cases[] = {
      {0, 5, 1000, {0, 0}, {0, 0}},         // no failure: nothing changes
      {3, 0, 1000, {0, 0}, {1000, 30}},     // all failed: first pause
      {3, 0, 1000, {900, 30}, {1000, 60}},  // pause ran out, all failed again
      {3, 0, 1200, {900, 120}, {1200, 300}},
      {3, 0, 1000, {900, 300}, {900, 300}},  // still inside the pause: unchanged
      {3, 0, 1300, {900, 300}, {1300, 300}},
      {1, 1, 1000, {900, 60}, {0, 0}},  // a success after the pause clears it
      {0, 0, 1000, {900, 60}, {900, 60}},
  };
  for (const Case& c : cases) {
    PathPause p = c.before;
    EvaluatePause(c.failed, c.succeeded, c.start, &p);
    EXPECT_EQ(p.StartSleepTime, c.after.StartSleepTime) << c.failed << "/" << c.succeeded;
    EXPECT_EQ(p.SleepTime, c.after.SleepTime) << c.failed << "/" << c.succeeded;
  }
  // Open(now) holds while now < StartSleepTime + SleepTime: 1029 is still inside 1000+30 and 1030
  // is not. A zero start never counts as open.
  EXPECT_TRUE((PathPause{1000, 30}).Open(1029));
  EXPECT_FALSE((PathPause{1000, 30}).Open(1030));
  EXPECT_FALSE((PathPause{0, 30}).Open(10));
}

TEST_F(ReceiveDataTest, NoGrayAttemptWithoutAGrayService) {
  ReceiveData& data = Direct();
  sender_.FailMain(true);
  SendBatch(data, 0, 3);
  // With no gray service configured, no call is marked gray and nothing reaches the gray spool.
  for (const auto& c : sender_.Calls()) EXPECT_FALSE(c.gray);
  EXPECT_TRUE(Entries(spool_gray_).empty());
}

TEST_F(ReceiveDataTest, GrayPathGetsTheSameBatchAndSpoolsItsFailures) {
  config_->transfer.gray = "/telvanor3/gray";
  Publish();
  ReceiveData& data = Direct();
  // Only gray calls fail. The main call succeeds on its first attempt.
  sender_.FailGray(true);
  const int64_t gray_retries = TransferGrayRetryNum.load();
  SendBatch(data, 0, 3);
  auto calls = sender_.Calls();
  // The calls are one main attempt followed by three gray attempts, each carrying the same three
  // values.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FALSE(calls[0].gray);
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(calls[i].gray);
    EXPECT_EQ(calls[i].values, Values(0, 3));
  }
  // The gray path has its own retry counter, which also adds 2 for three attempts.
  EXPECT_EQ(TransferGrayRetryNum.load() - gray_retries, 2);
  // The main path succeeded, so only the gray spool receives the batch.
  EXPECT_TRUE(Entries(spool_).empty());
  EXPECT_EQ(Spooled(spool_gray_), Values(0, 3));
  EXPECT_EQ(log_.Count("[ERROR][grpc][sendData] sender to transfer gray failed, retry  1\n"), 1u);
}

TEST_F(ReceiveDataTest, GrayPauseIsReportedOnStandardOutput) {
  config_->transfer.gray = "/telvanor3/gray";
  Publish();
  ReceiveData& data = Direct();
  sender_.FailGray(true);
  // Every gray attempt fails across ten sends, which opens a 30 s gray pause. The main path,
  // always succeeding, stays unpaused.
  for (int b = 0; b < 10; ++b) SendBatch(data, 2 * b);
  auto state = data.Backoff();
  ASSERT_EQ(state.gray.SleepTime, 30);
  EXPECT_EQ(state.main.SleepTime, 0);
  ::testing::internal::CaptureStdout();
  SendBatch(data, 100);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "===>[gray] reqNum: 1, success: 0, failed: 0, StartSleepTime: " +
                     std::to_string(state.gray.StartSleepTime) + ", sleep time: 30\n");
  auto calls = sender_.Calls();
  EXPECT_FALSE(calls.back().gray);  // the main path still sends
  EXPECT_EQ(calls.back().values, Values(100, 102));
}

TEST_F(ReceiveDataTest, StopStoresQueuedAndBatchedValues) {
  ReceiveData& data = Direct();
  // Three values sit in the batch and five in the queue. SpoolOnStop stores both, batch first,
  // giving 0 to 7 in order.
  for (int i = 0; i < 3; ++i) data.appendData(Value(i));
  for (int i = 3; i < 8; ++i) ASSERT_TRUE(data.Put(Value(i)));
  data.SpoolOnStop(1s);
  EXPECT_EQ(Spooled(spool_), Values(0, 8));
  EXPECT_TRUE(Entries(spool_gray_).empty());
  // After the stop, Put refuses new values.
  EXPECT_FALSE(data.Put(Value(9)));
  EXPECT_EQ(sender_.CallCount(), 0u);
}

TEST_F(ReceiveDataTest, StopStoresIntoBothDirectoriesWithAGrayService) {
  config_->transfer.gray = "/telvanor3/gray";
  Publish();
  ReceiveData& data = Direct();
  // With a gray service configured, the stop writes the same queued values into both spool
  // directories.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(data.Put(Value(i)));
  data.SpoolOnStop(1s);
  EXPECT_EQ(Spooled(spool_), Values(0, 4));
  EXPECT_EQ(Spooled(spool_gray_), Values(0, 4));
}

TEST_F(ReceiveDataTest, StopInterruptsTheRetryPauses) {
  config_->package.size = 3;
  Publish();
  // With size 3 the first batch (0 to 2) fails and waits in a retry pause on the manual clock,
  // while 3 and 4 remain queued.
  ReceiveData& data = StartManual(100, true, false);
  sender_.FailMain(true);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(data.Put(Value(i)));
  ASSERT_TRUE(AdvanceUntil([&] { return sender_.CallCount() >= 1; }));  // failing and pausing
  clock_->Stop();  // what the process stop does to every sleep
  // The stop gets 5 s to let the woken batcher spool its batch and to store what is left.
  data.SpoolOnStop(5s);
  // Each value is stored exactly once: the batch by the batcher, the rest by the stop.
  std::vector<metrics::MetricValue> stored = Spooled(spool_);
  // The batcher and the stop store at moments the test does not control, so the values are sorted
  // before comparing.
  std::sort(stored.begin(), stored.end(),
            [](const auto& a, const auto& b) { return a.Value < b.Value; });
  EXPECT_EQ(stored, Values(0, 5));
}

TEST_F(ReceiveDataTest, StopTakesOverABatchStuckInACall) {
  config_->package.size = 3;
  Publish();
  ReceiveData& data = StartManual(100, true, false);
  absl::Notification gate;
  // Each call blocks until the gate opens, which holds the first batch inside its call.
  sender_.SetScript([&](const FakeSender::Call&) {
    gate.WaitForNotificationWithTimeout(absl::Seconds(10));
    return absl::OkStatus();
  });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(data.Put(Value(i)));
  // The consumer has taken 0 to 2 into the blocked call, and 3 and 4 are still in the queue.
  ASSERT_TRUE(AdvanceUntil([&] { return data.QueueSize() == 2 && data.BatchSize() == 0; }));
  data.SpoolOnStop(100ms);  // the call does not end in time
  gate.Notify();
  ASSERT_TRUE(test::WaitUntil([&] { return sender_.CallCount() == 1; }, 10s));
  clock_->Stop();
  data_.reset();  // the batcher finishes its (now successful) call and stores nothing more
  std::vector<metrics::MetricValue> stored = Spooled(spool_);
  // The stuck batch was stored by the stop and the queue after it, in order. The later success of
  // the call adds no second copy.
  EXPECT_EQ(stored, Values(0, 5));
}

TEST_F(ReceiveDataTest, ConsumerAnnouncesItsStart) {
  ::testing::internal::CaptureStdout();
  ReceiveData& data = StartManual(100, true, false);
  ASSERT_TRUE(data.Put(Value(0)));
  // The consumer has moved the value into the batch, so it has started and printed its line.
  ASSERT_TRUE(AdvanceUntil([&] { return data.BatchSize() == 1; }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[cache][PackageDataTimer] start consumer data.\n");
}

TEST_F(ReceiveDataTest, PutWaitsWhileTheQueueIsFull) {
  // A queue of capacity 2 with no tasks running, so nothing drains it.
  ReceiveData small(2, writer_);
  ASSERT_TRUE(small.Put(Value(0)));
  ASSERT_TRUE(small.Put(Value(1)));
  std::atomic<int> result{-1};
  std::thread producer([&] { result = small.Put(Value(2)) ? 1 : 0; });
  // The producer has time to block on the full queue before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result.load(), -1);  // still waiting for room
  small.SpoolOnStop(1s);
  producer.join();
  EXPECT_EQ(result.load(), 0);  // refused at the stop, after the queue was stored
  // Only the two queued values are stored. The refused value 2 never entered the queue.
  EXPECT_EQ(Spooled(spool_), Values(0, 2));
}

TEST_F(ReceiveDataTest, ProcessWideCacheIsCreatedOnce) {
  // InitReceiveDataCache builds the process-wide ReceiveData with capacity 7, and ReceiveDataCache
  // must return that same instance.
  ReceiveData& cache = InitReceiveDataCache(7);
  EXPECT_EQ(ReceiveDataCache(), &cache);
  EXPECT_EQ(cache.QueueCapacity(), 7u);
}

}  // namespace
}  // namespace delivery
