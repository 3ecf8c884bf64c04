// Faults around the transfer servers and ZooKeeper, end to end, with numbered
// values pushed to the agent's /api/update as the traffic: a slow sink, a sink
// killed mid-stream and started again on another port, and ZooKeeper going away
// while values flow. A pushed value is the pusher's until the agent answers
// "success", so a refused request is sent again; every number offered must reach
// a sink, and each test prints offered / delivered / duplicated / dropped.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "metrics/metric_value.h"
#include "support/agent_env.h"
#include "support/process.h"
#include "support/spool_view.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/zk_server.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kMetric[] = "fault.push";

// Pushes numbered values ("seq=<n>" in Tags, n in Value) from a thread of its own:
// `per_request` values every `period`, each request repeated until the agent takes
// it. Numbers are offered in order without gaps, from `base` on.
class Pusher {
 public:
  Pusher(int port, int per_request, milliseconds period, int64_t base = 0)
      : port_(port), per_request_(per_request), period_(period), base_(base) {}
  ~Pusher() { Stop(); }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Stops making numbers; the request in hand is still repeated for up to 30 s.
  // Gives false when it was never taken.
  bool Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return taken_ == offered_;
  }
  int64_t offered() const { return offered_; }
  int64_t base() const { return base_; }
  int64_t refused() const { return refused_; }
  // Answers other than "success", at most a few, for the token check.
  std::vector<std::string> odd_answers() {
    std::lock_guard<std::mutex> lock(mu_);
    return odd_answers_;
  }

 private:
  void Run() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(seconds(2));
    client.set_read_timeout(seconds(30));
    while (!stop_) {
      const int64_t first = base_ + offered_;
      const int64_t end = first + per_request_;
      offered_ += per_request_;
      std::string body = "[";
      for (int64_t k = first; k < end; ++k) {
        if (k > first) body += ",";
        body += R"({"Metric":"fault.push","Endpoint":"127.0.0.1","Tags":"seq=)" +
                std::to_string(k) + R"(","Value":)" + std::to_string(k) +
                R"(,"Timestamp":)" + std::to_string(core::NowUnix()) +
                R"(,"MetricType":"GAUGE","Frequency":1})";
      }
      body += "]";
      const auto give_up = std::chrono::steady_clock::now() + seconds(30);
      while (true) {
        auto res = client.Post("/api/update", body, "application/json");
        if (res && res->status == 200 && res->body == "success") {
          taken_ = offered_.load();
          break;
        }
        ++refused_;
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (res && odd_answers_.size() < 20) odd_answers_.push_back(res->body);
        }
        if (stop_ && std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(milliseconds(100));
      }
      std::this_thread::sleep_for(period_);
    }
  }

  const int port_;
  const int per_request_;
  const milliseconds period_;
  const int64_t base_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> offered_{0}, taken_{0}, refused_{0};
  std::mutex mu_;
  std::vector<std::string> odd_answers_;
  std::thread thread_;
};

using test::Tally;

// Counts the numbers offered by `pushers` among the pushed values in `received`.
Tally Count(const std::vector<metrics::MetricValue>& received,
            const std::vector<const Pusher*>& pushers) {
  Tally t;
  std::map<int64_t, int> seen;  // offered numbers, with how often each arrived
  for (const Pusher* p : pushers) {
    const int64_t n = p->offered();
    t.offered += n;
    for (int64_t k = p->base(); k < p->base() + n; ++k) seen.emplace_hint(seen.end(), k, 0);
  }
  for (const auto& v : received) {
    if (v.Metric != kMetric || v.Tags.rfind("seq=", 0) != 0) continue;
    const int64_t k = std::stoll(v.Tags.substr(4));
    EXPECT_EQ(v.Value, static_cast<double>(k)) << v.Tags;
    auto it = seen.find(k);
    if (it == seen.end()) continue;  // pushed after the count of its pusher was read
    if (it->second++ == 0) {
      ++t.delivered;
    } else {
      ++t.duplicated;
    }
  }
  t.dropped = t.offered - t.delivered;
  return t;
}


class FaultsPushTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pusher_) {
      pusher_->Stop();
      for (const std::string& a : pusher_->odd_answers()) env_.NoteAnswer("/api/update", a);
    }
    if (agent_) {
      agent_->Signal(SIGTERM);
      agent_->Wait(seconds(10));
    }
    env_.StopSink();
    // ZooKeeper is the test binary's shared server: leave it running for the next test.
    if (auto zk = test::SharedZkServer(); zk.ok() && !(*zk)->running()) {
      EXPECT_TRUE((*zk)->Restart().ok());
    }
  }

  // Starts the agent with the push route on a free port; waits until it answers.
  void StartAgent() {
    auto port = test::FreePort();
    ASSERT_TRUE(port.ok()) << port.status();
    port_ = *port;
    core::GlobalConfig config = env_.BaseConfig();
    config.http.enabled = true;
    config.http.listen_port = port_;
    agent_ = env_.StartAgent(env_.WriteConfig(config));
    httplib::Client client("127.0.0.1", port_);
    ASSERT_TRUE(test::WaitUntil([&] { return static_cast<bool>(client.Get("/api/version")); },
                                seconds(20)))
        << agent_->Stderr();
    // The configuration as the agent shows it, for the token check.
    if (auto res = client.Get("/api/config")) env_.NoteAnswer("/api/config", res->body);
  }

  // Values of this sink and of the sinks that came before it.
  std::vector<metrics::MetricValue> AllReceived() const {
    std::vector<metrics::MetricValue> all = earlier_;
    auto now = env_.Received();
    all.insert(all.end(), now.begin(), now.end());
    return all;
  }

  // Waits until every number the pushers offered arrived (bounded), then counts
  // and reports.
  Tally Settle(const std::vector<const Pusher*>& pushers, seconds limit = seconds(30)) {
    test::WaitUntil([&] { return Count(AllReceived(), pushers).dropped == 0; }, limit);
    Tally t = Count(AllReceived(), pushers);
    test::ReportFigures(t);
    return t;
  }

  // Numbers of the main pusher that reached the current sink.
  int64_t Arrived() const { return Count(env_.Received(), {pusher_.get()}).delivered; }

  test::TempDir dir_;
  test::AgentEnv env_{dir_};
  int port_ = 0;
  std::unique_ptr<test::Process> agent_;
  std::unique_ptr<Pusher> pusher_;
  std::vector<metrics::MetricValue> earlier_;
};

TEST_F(FaultsPushTest, ASinkTakingTwoSecondsPerCallStillGetsEveryValueOnce) {
  ASSERT_TRUE(env_.StartSink({"--delay-ms", "2000"}).ok());
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  // Two pushers at once: while one call waits on the slow sink the other's values
  // queue behind it and go out in the next call.
  Pusher second(port_, 25, milliseconds(200), 1000000);
  pusher_ = std::make_unique<Pusher>(port_, 25, milliseconds(200));
  pusher_->Start();
  second.Start();
  core::SleepFor(seconds(10));
  ASSERT_TRUE(pusher_->Stop()) << env_.AgentErrors();
  ASSERT_TRUE(second.Stop()) << env_.AgentErrors();
  const Tally t = Settle({pusher_.get(), &second});
  EXPECT_GT(t.offered, 0);
  EXPECT_EQ(t.dropped, 0) << env_.AgentErrors();
  EXPECT_EQ(t.duplicated, 0);
  // Every call took the sink's two seconds, within the transfer time-out: none failed.
  EXPECT_EQ(pusher_->refused() + second.refused(), 0) << env_.AgentErrors();
}

TEST_F(FaultsPushTest, ASinkKilledMidStreamIsFoundAgainOnItsNewPort) {
  ASSERT_TRUE(env_.StartSink().ok());
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  pusher_ = std::make_unique<Pusher>(port_, 50, milliseconds(100));
  pusher_->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return Arrived() > 200; },
                              seconds(20)));
  // Killed without a word: its ZooKeeper node lingers until the session times out.
  env_.sink()->Signal(SIGKILL);
  env_.sink()->Wait(seconds(10));
  earlier_ = env_.Received();
  const int64_t before = Count(earlier_, {pusher_.get()}).delivered;
  core::SleepFor(seconds(2));
  ASSERT_TRUE(env_.StartSink().ok());  // a new port, a new registration
  ASSERT_NE(env_.sink()->Stderr().find("serving on"), std::string::npos);
  ASSERT_TRUE(test::WaitUntil([&] { return Arrived() > 200; },
                              seconds(40)))
      << "nothing reached the new sink: " << env_.AgentErrors();
  ASSERT_TRUE(pusher_->Stop()) << env_.AgentErrors();
  const Tally t = Settle({pusher_.get()});
  EXPECT_GT(before, 0);
  EXPECT_EQ(t.dropped, 0) << env_.AgentErrors();
  // A call the killed sink printed but never answered is sent again: at most one
  // request's worth twice.
  EXPECT_LE(t.duplicated, 50);
}

// ZooKeeper away for 15 s: five times the agent's 3-second session time-out, so the
// session is as dead as after a minute and the client gives up; a longer outage
// shows nothing more. The instance the agent already knows keeps taking every value,
// during the outage and after ZooKeeper is back.
TEST_F(FaultsPushTest, ZooKeeperAwayDeliveryGoesOnToTheKnownInstance) {
  auto zk = test::SharedZkServer();
  ASSERT_TRUE(zk.ok()) << zk.status();
  ASSERT_TRUE(env_.StartSink().ok());
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  pusher_ = std::make_unique<Pusher>(port_, 50, milliseconds(100));
  pusher_->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return Arrived() > 200; }, seconds(20)));

  (*zk)->Stop();
  const int64_t refused_before = pusher_->refused();
  const int64_t at_stop = Arrived();
  core::SleepFor(seconds(15));
  const int64_t during = Arrived() - at_stop;
  EXPECT_GT(during, 1000) << env_.AgentErrors();
  EXPECT_EQ(pusher_->refused(), refused_before) << env_.AgentErrors();
  // The session layer gave up on the server and said so.
  EXPECT_NE(env_.AgentErrors().find("get zk instance error"), std::string::npos);
  ASSERT_TRUE((*zk)->Restart().ok());

  const int64_t at_return = Arrived();
  ASSERT_TRUE(test::WaitUntil([&] { return Arrived() > at_return + 500; }, seconds(30)))
      << env_.AgentErrors();
  ASSERT_TRUE(pusher_->Stop()) << env_.AgentErrors();
  const Tally t = Settle({pusher_.get()});
  EXPECT_EQ(t.dropped, 0) << env_.AgentErrors();
  EXPECT_EQ(t.duplicated, 0);
  EXPECT_EQ(pusher_->refused(), refused_before);
  EXPECT_EQ(agent_->Wait(milliseconds(0)), std::nullopt) << "the agent ended";
}

}  // namespace
