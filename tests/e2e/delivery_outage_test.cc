// Delivery that loses nothing, end to end: the built agent sends its own built-in
// samples to agent-sink while the sink fails every call for a while, or while the
// agent is stopped in the middle of such an outage. Every value the agent offered
// (read from its DEBUG request lines), every value found in the spool and every
// second of the memory group must end up at the sink.
//
// The waits follow the batcher's real pauses: a failing batch makes three attempts
// with random pauses below 5 and 30 seconds, so a batch that starts after the
// outage began has failed all three and is spooled at most 33 s later. The outage
// therefore lasts until the first spool file holds values, and no longer.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "metrics/metric_value.h"
#include "support/agent_env.h"
#include "support/process.h"
#include "support/spool_view.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using std::chrono::seconds;

const std::string kMemUsed = "sys.host.memory.used";

using test::Head;
using test::Keys;
using test::Lacking;
using test::OfferedValues;
using test::SpoolFiles;
using test::SpoolValues;
using Key = test::ValueKey;

std::set<int64_t> SecondsOf(const std::vector<metrics::MetricValue>& values,
                            const std::string& metric) {
  std::set<int64_t> out;
  for (const auto& v : values) {
    if (v.Metric == metric) out.insert(v.Timestamp);
  }
  return out;
}

// The seconds in [first, last] for which `have` holds no value, where the second
// before or after is missing too. A single missing second between two present ones
// is how a one-second group looks when one pass starts late on a busy machine (that
// pass takes the next second's stamp); lost values would leave a longer hole, and
// every offered value is checked on its own as well.
std::vector<int64_t> MissingSeconds(const std::set<int64_t>& have, int64_t first, int64_t last) {
  std::vector<int64_t> missing;
  for (int64_t t = first; t <= last; ++t) {
    bool hole = !have.count(t) && (!have.count(t - 1) || !have.count(t + 1));
    if (hole) missing.push_back(t);
  }
  return missing;
}

class DeliveryOutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.StartSink().ok());
    config_ = env_.BaseConfig();
    // One spool file per failing batch at most every few seconds; a file is
    // re-sent once it is older than this.
    config_.resend.splittime = 3;
    config_.package.size = 100;
    config_.package.frequency = 1;
    config_.package.queuelen = 100000;
    config_path_ = env_.WriteConfig(config_);
  }
  void TearDown() override {
    env_.FailTransfers(false);
    for (auto* agent : {&agent_, &second_}) {
      if (*agent) {
        (*agent)->Signal(SIGTERM);
        (*agent)->Wait(seconds(10));
      }
    }
    env_.StopSink();
  }

  std::string spool() const { return config_.resend.datadir; }
  std::set<int64_t> ReceivedSeconds() const { return SecondsOf(env_.Received(), kMemUsed); }

  // Waits until the sink holds values of the memory group for `n` seconds.
  bool WaitForDeliveries(size_t n) {
    return test::WaitUntil([&] { return ReceivedSeconds().size() >= n; }, seconds(40));
  }

  test::TempDir dir_;
  test::AgentEnv env_{dir_};
  core::GlobalConfig config_;
  std::string config_path_;
  std::unique_ptr<test::Process> agent_, second_;
};

TEST_F(DeliveryOutageTest, ValuesOfAnOutageAreSpooledAndAllArriveAfterRecovery) {
  agent_ = env_.StartAgent(config_path_);
  ASSERT_TRUE(WaitForDeliveries(3)) << agent_->Stderr();

  env_.FailTransfers(true);
  // A batch begun in the outage has failed its three attempts within 33 s.
  ASSERT_TRUE(test::WaitUntil([&] { return !SpoolValues(spool()).empty(); }, seconds(45)))
      << "nothing spooled during the outage";
  // The batch is written in one go; let its last block land before reading it.
  core::SleepFor(std::chrono::milliseconds(300));
  const std::vector<metrics::MetricValue> spooled = SpoolValues(spool());
  for (const auto& [name, size] : SpoolFiles(spool())) EXPECT_GT(size, 0u) << name;
  const int64_t outage_end = core::NowUnix();
  env_.FailTransfers(false);

  // The re-sender delivers the spool and deletes its files; the queue that piled
  // up meanwhile drains through the batcher.
  const std::set<Key> spooled_keys = Keys(spooled);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return SpoolFiles(spool()).empty() && Lacking(spooled_keys, Keys(env_.Received())).empty();
      },
      seconds(75)))
      << "spool files left: " << SpoolFiles(spool()).size()
      << ", spooled values missing: " << Head(Lacking(spooled_keys, Keys(env_.Received())));
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        auto got = ReceivedSeconds();
        return !got.empty() && *got.rbegin() > outage_end + 2;
      },
      seconds(30)));

  agent_->Signal(SIGTERM);
  ASSERT_EQ(agent_->Wait(seconds(10)), 0) << agent_->Stderr();
  const std::vector<metrics::MetricValue> received = env_.Received();
  const std::set<Key> received_keys = Keys(received);

  // Every value the agent offered, including those of the failed calls, arrived.
  const std::set<Key> offered = Keys(OfferedValues(dir_.file("log")));
  ASSERT_FALSE(offered.empty());
  EXPECT_TRUE(Lacking(offered, received_keys).empty())
      << "offered but never received: " << Head(Lacking(offered, received_keys));

  // The memory group runs every second: no second is missing across the outage.
  const std::set<int64_t> got = SecondsOf(received, kMemUsed);
  ASSERT_FALSE(got.empty());
  std::vector<std::string> missing;
  for (int64_t t : MissingSeconds(got, *got.begin(), *got.rbegin())) {
    missing.push_back(std::to_string(t));
  }
  EXPECT_TRUE(missing.empty()) << "memory group seconds missing: " << Head(missing);
}

TEST_F(DeliveryOutageTest, StopInAnOutageSpoolsTheQueueAndARestartDeliversIt) {
  agent_ = env_.StartAgent(config_path_);
  ASSERT_TRUE(WaitForDeliveries(3)) << agent_->Stderr();
  const int64_t first = *ReceivedSeconds().begin();

  env_.FailTransfers(true);
  // Let values pile up behind the failing batch, then stop.
  const int64_t outage_start = core::NowUnix();
  core::SleepFor(seconds(5));
  const std::set<Key> before_stop = Keys(env_.Received());
  agent_->Signal(SIGTERM);
  const auto stop_began = std::chrono::steady_clock::now();
  ASSERT_EQ(agent_->Wait(seconds(10)), 0) << agent_->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, seconds(5));

  const auto files = SpoolFiles(spool());
  ASSERT_FALSE(files.empty()) << "nothing spooled at stop";
  for (const auto& [name, size] : files) EXPECT_GT(size, 0u) << name;
  const std::vector<metrics::MetricValue> spooled = SpoolValues(spool());
  const std::set<int64_t> spooled_seconds = SecondsOf(spooled, kMemUsed);
  ASSERT_FALSE(spooled_seconds.empty());
  // The queue held the samples of the outage up to the stop.
  EXPECT_GE(*spooled_seconds.rbegin(), outage_start + 3);
  const std::set<Key> spooled_keys = Keys(spooled);
  ASSERT_FALSE(Lacking(spooled_keys, before_stop).empty())
      << "every spooled value had already arrived before the stop";

  env_.FailTransfers(false);
  second_ = env_.StartAgent(config_path_);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return SpoolFiles(spool()).empty() && Lacking(spooled_keys, Keys(env_.Received())).empty();
      },
      seconds(60)))
      << "spool files left: " << SpoolFiles(spool()).size()
      << ", spooled values missing: " << Head(Lacking(spooled_keys, Keys(env_.Received())));
  second_->Signal(SIGTERM);
  ASSERT_EQ(second_->Wait(seconds(10)), 0) << second_->Stderr();

  // Everything the first agent offered arrived, and the memory group's seconds
  // from the first delivery up to the last one it spooled are all there.
  const std::vector<metrics::MetricValue> received = env_.Received();
  const std::set<Key> received_keys = Keys(received);
  const std::set<Key> offered = Keys(OfferedValues(dir_.file("log")));
  EXPECT_TRUE(Lacking(offered, received_keys).empty())
      << "offered but never received: " << Head(Lacking(offered, received_keys));
  std::vector<std::string> missing;
  for (int64_t t :
       MissingSeconds(SecondsOf(received, kMemUsed), first, *spooled_seconds.rbegin())) {
    missing.push_back(std::to_string(t));
  }
  EXPECT_TRUE(missing.empty()) << "memory group seconds missing: " << Head(missing);
}

}  // namespace
