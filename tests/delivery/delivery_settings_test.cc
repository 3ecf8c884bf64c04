/*
 * Tests how delivery settings treat values that are zero or negative. Each Effective helper passes
 * positive values through unchanged. Otherwise it falls back to 1 for batch size and queue
 * capacity, 60 for flush frequency and split time, and 86400 for retention. The behaviour tests
 * then check those defaults end to end: the flush timer, the batch consumer and the spool writer.
 * They use the fixture's published config, a manual test clock that the test advances, and the
 * fake sender's call log.
 */
#include "delivery/delivery_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "delivery/delivery_fixture.h"
#include "delivery/receive_data.h"
#include "delivery/resender.h"
#include "support/wait.h"

namespace delivery {
namespace {

using ::testing::ElementsAre;

TEST(DeliverySettings, NonPositiveValuesTakeSafeDefaults) {
  struct Case {
    int64_t configured, size, frequency, queue, split, retention;
  };
  // Each row gives the configured value and then the expected result of each helper; INT64_MIN
  // checks that the most negative value still takes the default.
  const Case cases[] = {
      {5, 5, 5, 5, 5, 5},
      {1, 1, 1, 1, 1, 1},
      {0, 1, 60, 1, 60, 86400},
      {-3, 1, 60, 1, 60, 86400},
      {INT64_MIN, 1, 60, 1, 60, 86400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EffectivePackageSize(c.configured), c.size) << c.configured;
    EXPECT_EQ(EffectivePackageFrequency(c.configured), c.frequency) << c.configured;
    EXPECT_EQ(EffectiveQueueCapacity(c.configured), c.queue) << c.configured;
    EXPECT_EQ(EffectiveSplitTime(c.configured), c.split) << c.configured;
    EXPECT_EQ(EffectiveRetentionTime(c.configured), c.retention) << c.configured;
  }
}

class DeliverySettingsBehaviourTest : public DeliveryFixture {
 protected:
  void TearDown() override {
    if (clock_) clock_->Stop();  // wakes the tasks' sleeps so they can be joined
    data_.reset();
    DeliveryFixture::TearDown();
  }

  SpoolWriter writer_;
  std::unique_ptr<ReceiveData> data_;
};

TEST_F(DeliverySettingsBehaviourTest, ZeroFrequencyFlushesEverySixtySeconds) {
  UseClock(test::TestClock::Mode::kManual);
  data_ = std::make_unique<ReceiveData>(10, writer_);
  ReceiveData* data = data_.get();
  // Zero takes the 60 s default, so the flush comes only once 60 s have passed in total.
  data->PackageDataTimer(0);
  // Waiting until the timer sleeps makes sure the Advance below wakes it rather than happening
  // before it sleeps.
  ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  data->appendData(Value(1));
  // The count of sleeps before the advance lets the wait below detect the timer's next sleep.
  const size_t before = clock_->sleeps().size();
  clock_->Advance(59s);
  // Woke, did not flush, slept again.
  ASSERT_TRUE(test::WaitUntil([&] { return clock_->sleeps().size() > before; }, 10s));
  EXPECT_EQ(sender_.CallCount(), 0u);
  clock_->Advance(1s);
  ASSERT_TRUE(test::WaitUntil([&] { return sender_.CallCount() == 1; }, 10s));
}

TEST_F(DeliverySettingsBehaviourTest, NonPositiveSizeSendsEveryValueAsItsOwnBatch) {
  for (int64_t size : {int64_t{0}, int64_t{-5}}) {
    SCOPED_TRACE(size);
    config_->package.size = size;
    Publish();
    UseClock(test::TestClock::Mode::kManual);
    data_ = std::make_unique<ReceiveData>(100, writer_);
    data_->StoreMetricValue();  // no timer: only a full batch is sent
    const size_t before = sender_.CallCount();
    // A size of 0 or -5 becomes 1, so each Put fills a batch on its own.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(data_->Put(Value(i)));
    // Past the consumer's random start delay.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          if (sender_.CallCount() == before + 3) return true;
          // Each poll that sees fewer than three calls moves the manual clock on by 1 s, until the
          // consumer's start delay has passed.
          clock_->Advance(1s);
          return false;
        },
        10s));
    const auto calls = sender_.Calls();
    for (int i = 0; i < 3; ++i) EXPECT_THAT(calls[before + i].values, ElementsAre(Value(i)));
    EXPECT_EQ(data_->BatchSize(), 0u);
    // Stopping the clock and dropping the receiver here lets the next iteration's UseClock replace
    // a clock that no thread is sleeping on.
    clock_->Stop();
    data_.reset();
  }
}

TEST_F(DeliverySettingsBehaviourTest, ZeroSplitAndRetentionKeepFilesAndSplitAfterAMinute) {
  // Both settings become their defaults: a 60 s split and an 86400 s retention.
  config_->resend.splittime = 0;
  config_->resend.retentiontime = 0;
  Publish();
  SpoolWriter writer;
  writer.startToStore(spool_, Values(0, 1));
  clock_->Advance(60s);
  // After exactly 60 s the second batch still lands in the file named kStart.
  writer.startToStore(spool_, Values(1, 2));
  EXPECT_THAT(Entries(spool_), ElementsAre(std::to_string(kStart)));
  // An empty file named 5000 s before the start stands in for an older spool file.
  std::ofstream(spool_ + "/" + std::to_string(kStart - 5000)) << "";
  // Nothing is eligible yet but the old file, and nothing is past retention.
  EXPECT_THAT(getFileNameArr(core::NowUnix(), spool_), ElementsAre(kStart - 5000));
  // The old file is only 5000 s old, well inside the 86400 s retention, so both files remain.
  EXPECT_EQ(Entries(spool_).size(), 2u);
}

}  // namespace
}  // namespace delivery
