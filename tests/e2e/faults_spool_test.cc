// Faults around the spool, end to end with the built agent, ZooKeeper and
// agent-sink: a damaged spool directory, the agent killed with SIGKILL over and over,
// and a spool directory on a full disk. The traffic is the agent's own one-second
// samples, which pass through the receive queue, the batcher and the spool. Each
// test prints offered / delivered / duplicated / dropped.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/file.h"
#include "core/json_encode.h"
#include "metrics/metric_value.h"
#include "support/agent_env.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/spool_view.h"
#include "support/temp_dir.h"
#include "support/zk_server.h"
#include "support/wait.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Head;
using test::Keys;
using test::Lacking;
using test::ValueKey;

using test::Tally;

// Offered values against what arrived: each offered key counts once as delivered
// or dropped; a key that arrived more than once adds to duplicated.
Tally Count(const std::set<ValueKey>& offered, const std::vector<metrics::MetricValue>& received) {
  std::map<ValueKey, int> times;
  for (const auto& v : received) ++times[test::KeyOf(v)];
  Tally t;
  t.offered = static_cast<int64_t>(offered.size());
  for (const ValueKey& k : offered) {
    auto it = times.find(k);
    if (it == times.end()) {
      ++t.dropped;
      continue;
    }
    ++t.delivered;
    t.duplicated += it->second - 1;
  }
  return t;
}


class FaultsSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.StartSink().ok()); }
  void TearDown() override {
    env_.FailTransfers(false);
    if (agent_) {
      agent_->Signal(SIGTERM);
      agent_->Wait(seconds(10));
    }
    env_.StopSink();
  }

  test::TempDir dir_;
  test::AgentEnv env_{dir_};
  std::unique_ptr<test::Process> agent_;
};

// Value k of the damaged spool; all carry the same stamp, so that they are known
// again by metric, tags and timestamp.
metrics::MetricValue Numbered(int k, int64_t stamp) {
  return {"fault.spool", "127.0.0.1", "seq=" + std::to_string(k), static_cast<double>(k), stamp,
          "GAUGE", 1};
}

std::string Lines(int from, int to, int64_t stamp) {
  std::string out;
  for (int k = from; k < to; ++k) out += core::json::Encode(Numbered(k, stamp)) + "\n";
  return out;
}

// A spool directory damaged in every way a file system or a person can: a cut last
// record, a NUL tail, a 10 MB line between good ones, and a directory and links with
// spool names, newer than the real files so that a re-sender stuck on them would
// hold the rest. Every whole record goes out; the three bad lines are counted.
TEST_F(FaultsSpoolTest, EveryIntactLineOfADamagedSpoolIsDeliveredAndBadOnesCounted) {
  core::GlobalConfig config = env_.BaseConfig();
  const std::string spool = config.resend.datadir;
  std::filesystem::create_directories(spool);
  const int64_t now = core::NowUnix();
  auto name = [&](int age) { return spool + "/" + std::to_string(now - age); };
  std::string cut = core::json::Encode(Numbered(999, now));
  cut.resize(cut.size() / 2);
  std::ofstream(name(300)) << Lines(0, 25, now) << std::string(10 << 20, 'x') << "\n"
                           << Lines(25, 50, now) << cut;
  std::ofstream(name(200)) << Lines(50, 100, now) << std::string(4096, '\0');
  std::filesystem::create_directories(name(100));
  const std::string outside = dir_.file("not-spool");
  const std::string outside_text = Lines(500, 510, now);
  std::ofstream(outside) << outside_text;
  std::filesystem::create_symlink(outside, name(90));
  std::filesystem::create_symlink("/dev/zero", name(80));

  auto port = test::FreePort();
  ASSERT_TRUE(port.ok()) << port.status();
  config.http.enabled = true;
  config.http.listen_port = *port;
  agent_ = env_.StartAgent(env_.WriteConfig(config));
  std::set<ValueKey> offered;
  for (int k = 0; k < 100; ++k) offered.insert(test::KeyOf(Numbered(k, now)));
  // Two files: each delivered file is followed by the re-sender's pause of up to 33 s.
  auto fault_values = [&] {
    std::vector<metrics::MetricValue> out;
    for (auto& v : env_.Received()) {
      if (v.Metric == "fault.spool") out.push_back(v);
    }
    return out;
  };
  const bool all = test::WaitUntil(
      [&] { return Count(offered, fault_values()).dropped == 0 && !std::filesystem::exists(name(200)); },
      seconds(90));
  const Tally t = Count(offered, fault_values());
  test::ReportFigures(t);
  ASSERT_TRUE(all) << "missing: " << Head(Lacking(offered, Keys(fault_values())))
                   << "\n" << env_.AgentErrors().substr(0, 3000);
  EXPECT_EQ(t.duplicated, 0);
  // Nothing else was sent: not the linked file's records, not the bad lines.
  EXPECT_EQ(fault_values().size(), 100u);
  EXPECT_FALSE(std::filesystem::exists(name(300)));
  // The strays are left alone.
  EXPECT_TRUE(std::filesystem::is_directory(name(100)));
  EXPECT_TRUE(std::filesystem::is_symlink(name(90)));
  EXPECT_TRUE(std::filesystem::is_symlink(name(80)));
  EXPECT_EQ(core::ToString(outside).value_or(""), outside_text);
  // The 10 MB line, the cut record and the NUL tail, in the agent's own count.
  httplib::Client client("127.0.0.1", *port);
  auto stats = client.Get("/api/stats");
  ASSERT_TRUE(stats) << "no answer from /api/stats";
  env_.NoteAnswer("/api/stats", stats->body);
  const std::string key = "telvanor3.fill.point.unmarshall.failed.nums";
  const size_t at = stats->body.find(key);
  ASSERT_NE(at, std::string::npos) << stats->body;
  const size_t colon = stats->body.find("\":", at);
  ASSERT_NE(colon, std::string::npos) << stats->body;
  EXPECT_EQ(std::strtoll(stats->body.c_str() + colon + 2, nullptr, 10), 3) << stats->body;
  EXPECT_EQ(agent_->Wait(milliseconds(0)), std::nullopt) << "the agent ended";
}

// SIGKILL at random moments, thirty times, the sink up and down in turn, the agent
// started again each time. The moments spread over the agent's first twelve seconds:
// its start-up (about six seconds), the re-sending of the spool (which starts with
// the queue of a stopped agent, so a kill often lands half-way through a file) and
// the first timed sends of the collected values. Every restart must come up, every
// whole spool line must decode, and no value that reached the spool may be lost:
// what a kill may take is only what was in memory.
TEST_F(FaultsSpoolTest, KilledThirtyTimesNoSpooledValueIsLost) {
  core::GlobalConfig config = env_.BaseConfig();
  config.resend.splittime = 5;
  config.package.size = 100;
  const std::string spool = config.resend.datadir;
  const std::string path = env_.WriteConfig(config);

  // A spool to start from: the queue of an agent stopped during an outage.
  env_.FailTransfers(true);
  agent_ = env_.StartAgent(path);
  core::SleepFor(seconds(6));
  agent_->Signal(SIGTERM);
  ASSERT_EQ(agent_->Wait(seconds(10)), 0) << agent_->Stderr();
  ASSERT_FALSE(test::SpoolValues(spool).empty()) << "the stop spooled nothing";

  std::set<ValueKey> spooled;  // every value ever seen in a whole spool line
  int64_t cut_tails = 0, spool_reads = 0;
  auto look_at_spool = [&](int round) {
    for (const auto& [file, size] : test::SpoolFiles(spool)) {
      test::SpoolContent c = test::ReadSpoolFile(spool + "/" + file);
      ++spool_reads;
      EXPECT_TRUE(c.bad_lines.empty()) << "round " << round << ", file " << file << ": "
                                       << c.bad_lines.front();
      cut_tails += c.cut_tail > 0;
      for (const auto& v : c.values) spooled.insert(test::KeyOf(v));
    }
  };
  look_at_spool(0);

  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> wait_ms(500, 12000);
  int kills_after_delivery = 0;  // rounds in which the sink had taken values
  for (int round = 1; round <= 30; ++round) {
    env_.FailTransfers(round % 2 == 0);  // sink up in odd rounds, down in even ones
    const size_t received_before = env_.Received().size();
    agent_ = env_.StartAgent(path);
    ASSERT_TRUE(agent_->started());
    core::SleepFor(milliseconds(wait_ms(random)));
    ASSERT_EQ(agent_->Wait(milliseconds(0)), std::nullopt)
        << "round " << round << ": the agent ended on its own: " << agent_->Stderr();
    agent_->Signal(SIGKILL);
    ASSERT_EQ(agent_->Wait(seconds(10)), -SIGKILL) << "round " << round;
    kills_after_delivery += env_.Received().size() > received_before;
    look_at_spool(round);
  }

  // The last start, with the sink up, delivers every spooled value.
  env_.FailTransfers(false);
  agent_ = env_.StartAgent(path);
  const bool all = test::WaitUntil(
      [&] { return Lacking(spooled, Keys(env_.Received())).empty(); }, seconds(120));
  const std::vector<metrics::MetricValue> received = env_.Received();
  // Offered: what the agent sent in first attempts or put in the spool.
  std::set<ValueKey> offered = Keys(test::OfferedValues(dir_.file("log")));
  offered.insert(spooled.begin(), spooled.end());
  const Tally t = Count(offered, received);
  const Tally s = Count(spooled, received);
  test::ReportFigures(t, ", of them spooled " + std::to_string(s.offered) + " (delivered " +
                std::to_string(s.delivered) + "); cut spool tails seen " +
                std::to_string(cut_tails) + " in " + std::to_string(spool_reads) +
                " file reads; kills after the sink had taken values " +
                std::to_string(kills_after_delivery) + " of 30");
  EXPECT_TRUE(all) << "spooled values never delivered: " << Head(Lacking(spooled, Keys(received)))
                   << "\n" << env_.AgentErrors().substr(0, 3000);
  // A value offered but never delivered was in the batch being sent when a kill
  // came: at most one batch per kill.
  EXPECT_LE(t.dropped, 30 * config.package.size);
}

// The spool directory on a 32 KiB file system of the test's own (a tmpfs in a mount
// namespace made for the agent) while the sink refuses everything: the disk fills.
// The agent keeps running, no spool line is left cut, and every value offered is
// delivered after the outage, still in the spool, or named in an ERROR line.
TEST_F(FaultsSpoolTest, AFullSpoolDiskLosesOnlyValuesItReports) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  {
    test::Process probe({"/usr/bin/unshare", "-m", "/bin/true"}, dir_.path());
    if (probe.Wait(seconds(10)) != 0) GTEST_SKIP() << "unshare -m fails here: " << probe.Stderr();
  }
  core::GlobalConfig config = env_.BaseConfig();
  config.resend.splittime = 5;
  config.package.size = 1000;
  const std::string spool = config.resend.datadir;
  std::filesystem::create_directories(spool);
  const std::string path = env_.WriteConfig(config);
  env_.FailTransfers(true);
  agent_ = std::make_unique<test::Process>(
      std::vector<std::string>{"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                               "mount -t tmpfs -o size=32k tmpfs \"$1\" && exec \"$2\" -c \"$3\"",
                               "sh", spool, test::BinaryDir() + "/agent", path},
      dir_.path(), dir_.path());
  // The agent's own view of the spool: the tmpfs exists only in its namespace.
  const std::string view = "/proc/" + std::to_string(agent_->pid()) + "/root" + spool;
  auto errors = [&] { return test::UnstoredValues(env_.AgentLog()); };
  ASSERT_TRUE(test::WaitUntil([&] { return !errors().empty(); }, seconds(120)))
      << "the disk never filled; spool: " << test::SpoolFiles(view).size() << " files\n"
      << agent_->Stderr() << env_.AgentErrors().substr(0, 3000);
  ASSERT_EQ(agent_->Wait(milliseconds(0)), std::nullopt) << "the agent ended: " << agent_->Stderr();
  // Whole lines all decode; a cut last line may be a batch being written right now,
  // but it must not stay.
  for (const auto& [file, size] : test::SpoolFiles(view)) {
    test::SpoolContent c = test::ReadSpoolFile(view + "/" + file);
    EXPECT_TRUE(c.bad_lines.empty()) << file << ": " << c.bad_lines.front();
  }
  std::string torn;
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        torn.clear();
        for (const auto& [file, size] : test::SpoolFiles(view)) {
          if (test::ReadSpoolFile(view + "/" + file).cut_tail > 0) torn += file + " ";
        }
        return torn.empty();
      },
      seconds(5)))
      << "spool files ending in a cut line: " << torn;
  std::set<ValueKey> spooled = Keys(test::SpoolValues(view));
  ASSERT_FALSE(spooled.empty());

  env_.FailTransfers(false);
  const bool drained = test::WaitUntil(
      [&] { return Lacking(spooled, Keys(env_.Received())).empty(); }, seconds(90));
  EXPECT_TRUE(drained) << "spooled values never delivered: "
                       << Head(Lacking(spooled, Keys(env_.Received())));

  // Every value offered so far is accounted for; the batch in flight at any moment
  // settles within a call, hence the (bounded) wait.
  std::vector<metrics::MetricValue> received, left;
  std::set<ValueKey> offered, accounted, reported;
  test::WaitUntil(
      [&] {
        received = env_.Received();
        left = test::SpoolValues(view);
        offered = Keys(test::OfferedValues(dir_.file("log")));
        offered.insert(spooled.begin(), spooled.end());
        reported = Keys(test::UnstoredValues(env_.AgentLog()));
        accounted = Keys(received);
        for (const auto& k : Keys(left)) accounted.insert(k);
        accounted.insert(reported.begin(), reported.end());
        return Lacking(offered, accounted).empty();
      },
      seconds(20));
  const Tally t = Count(offered, received);
  test::ReportFigures(t, ", of them reported unstored " + std::to_string(reported.size()) +
                ", left in the spool " + std::to_string(left.size()));
  EXPECT_TRUE(Lacking(offered, accounted).empty())
      << "offered, never delivered, not spooled and not reported: "
      << Head(Lacking(offered, accounted));
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->Wait(seconds(10)), 0) << agent_->Stderr();
}

}  // namespace
