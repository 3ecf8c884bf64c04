// Test helpers of the delivery tests: a fake clock, a scriptable transfer sender
// and a fixture with temporary spool directories and a published configuration.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "delivery/transfer_sender.h"
#include "metrics/metric_value.h"

namespace delivery::testing {

using namespace std::chrono_literals;

// A clock whose time moves only when told. Modes of SleepFor:
//   kAuto:    moves the time by the duration at once;
//   kManual:  waits until Advance passes its deadline;
//   kInstant: returns at once without moving the time (pauses that take no time).
// Stop makes every sleep return false, as the process stop does.
class FakeClock final : public core::Clock {
 public:
  enum Mode { kAuto, kManual, kInstant };

  FakeClock(int64_t start_unix, Mode mode) : now_(std::chrono::seconds(start_unix)), mode_(mode) {}

  core::SystemTime Now() override {
    std::lock_guard lock(mu_);
    return core::SystemTime(now_);
  }

  bool SleepFor(core::Duration d) override {
    std::unique_lock lock(mu_);
    if (stopped_) return false;
    if (mode_ == kInstant) return true;
    if (mode_ == kAuto) {
      now_ += d;
      lock.unlock();
      std::this_thread::sleep_for(20us);  // let other threads run
      return true;
    }
    const core::Duration deadline = now_ + d;
    ++sleepers_;
    ++sleep_calls_;
    cv_.notify_all();
    // Bounded in real time, so a forgotten Advance cannot hang a test.
    bool woke = cv_.wait_for(lock, 20s, [&] { return stopped_ || now_ >= deadline; });
    --sleepers_;
    return woke && !stopped_;
  }

  void Advance(core::Duration d) {
    {
      std::lock_guard lock(mu_);
      now_ += d;
    }
    cv_.notify_all();
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

  // Waits (at most 10 s of real time) until `n` threads sleep on this clock.
  bool WaitForSleepers(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return sleepers_ >= n; });
  }

  // Sleeps begun so far in manual mode.
  int64_t SleepCalls() {
    std::lock_guard lock(mu_);
    return sleep_calls_;
  }
  // Waits (at most 10 s of real time) until more than `n` sleeps have begun.
  bool WaitForSleepCallsAbove(int64_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return sleep_calls_ > n; });
  }

  int64_t NowUnix() {
    std::lock_guard lock(mu_);
    return std::chrono::duration_cast<std::chrono::seconds>(now_).count();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  core::Duration now_;
  const Mode mode_;
  bool stopped_ = false;
  int sleepers_ = 0;
  int64_t sleep_calls_ = 0;
};

// Polls `pred` until it holds, at most 10 s of real time.
template <typename Pred>
bool Eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A transfer sender that records every call and answers as told.
class FakeSender final : public TransferSender {
 public:
  struct Call {
    bool gray = false;
    int retry = 0;
    std::vector<metrics::MetricValue> values;
  };
  // Decides a call's answer: OK or an error. Called without the sender's lock.
  using Script = std::function<absl::Status(const Call&)>;

  absl::Status Update(const std::vector<metrics::MetricValue>& values, int retry) override {
    return record(Call{false, retry, values});
  }
  absl::Status UpdateGary(const std::vector<metrics::MetricValue>& values) override {
    return record(Call{true, 0, values});
  }

  void FailMain(bool fail) { fail_main_ = fail; }
  void FailGray(bool fail) { fail_gray_ = fail; }
  void SetScript(Script script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }

  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  size_t CallCount() {
    std::lock_guard lock(mu_);
    return calls_.size();
  }
  // Values of the successful main-path calls, in order.
  std::vector<metrics::MetricValue> Delivered(bool gray = false) {
    std::lock_guard lock(mu_);
    return gray ? delivered_gray_ : delivered_;
  }
  // Waits (at most 10 s of real time) until `n` calls were made.
  bool WaitForCalls(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
  }

 private:
  absl::Status record(Call call) {
    Script script;
    {
      std::lock_guard lock(mu_);
      script = script_;
    }
    absl::Status st;
    if (script) {
      st = script(call);
    } else if (call.gray ? fail_gray_.load() : fail_main_.load()) {
      st = absl::UnavailableError("transfer down");
    }
    std::lock_guard lock(mu_);
    if (st.ok()) {
      auto& out = call.gray ? delivered_gray_ : delivered_;
      out.insert(out.end(), call.values.begin(), call.values.end());
    }
    calls_.push_back(std::move(call));
    cv_.notify_all();
    return st;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::vector<metrics::MetricValue> delivered_, delivered_gray_;
  std::atomic<bool> fail_main_{false}, fail_gray_{false};
  Script script_;
};

inline metrics::MetricValue Value(int i, int64_t timestamp = 1700000000) {
  metrics::MetricValue v;
  v.Metric = "sys.host.cpu.usage";
  v.Endpoint = "10.1.2.3";
  v.Tags = "cpu=cpu" + std::to_string(i);
  v.Value = i + 0.5;
  v.Timestamp = timestamp;
  v.MetricType = "gauge";
  v.Frequency = 60;
  return v;
}

inline std::vector<metrics::MetricValue> Values(int from, int to) {
  std::vector<metrics::MetricValue> out;
  for (int i = from; i < to; ++i) out.push_back(Value(i));
  return out;
}

// Publishes a configuration with spool directories under a temporary directory,
// installs the fake clock (auto mode unless a test replaces it) and sender, and
// points the agent log at the temporary directory.
class DeliveryTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1700000000;

  void SetUp() override {
    char tmpl[] = "/tmp/delivery_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    spool_ = tmp_ + "/spool";
    spool_gray_ = tmp_ + "/spool_gray";
    EXPECT_TRUE(core::InitLogger(tmp_ + "/log", "agent_", ".log", 50, "DEBUG").ok());
    config_ = std::make_shared<core::GlobalConfig>();
    config_->package.size = 1000;
    config_->package.frequency = 10;
    config_->package.queuelen = 100;
    config_->resend.enabled = true;
    config_->resend.splittime = 60;
    config_->resend.retentiontime = 86400;
    config_->resend.datadir = spool_;
    config_->resend.datadirgray = spool_gray_;
    Publish();
    UseClock(std::make_unique<FakeClock>(kStart, FakeClock::kAuto));
    SetTransferSender(&sender_);
  }

  void TearDown() override {
    if (clock_) clock_->Stop();
    SetTransferSender(nullptr);
    // Written lines first: the log recreates a removed file when a line arrives.
    core::FlushLogger();
    core::SetClockForTest(nullptr);
    core::SetConfig(std::make_shared<core::GlobalConfig>());
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
  }

  void Publish() { core::SetConfig(std::make_shared<core::GlobalConfig>(*config_)); }

  void UseClock(std::unique_ptr<FakeClock> clock) {
    if (clock_) retired_clocks_.push_back(std::move(clock_));
    clock_ = std::move(clock);
    core::SetClockForTest(clock_.get());
  }

  std::string LogText() {
    core::FlushLogger();
    auto text = core::ToString(core::GetLogger().path());
    return text.ok() ? *text : std::string();
  }
  size_t CountInLog(const std::string& needle) {
    std::string text = LogText();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  // Names of the entries of `dir`, sorted.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    auto text = core::ToString(path);
    if (!text.ok()) return out;
    core::ForEachLine(*text, [&](std::string_view line) {
      out.emplace_back(line);
      return true;
    });
    return out;
  }

  std::string tmp_, spool_, spool_gray_;
  std::shared_ptr<core::GlobalConfig> config_;
  std::unique_ptr<FakeClock> clock_;
  std::vector<std::unique_ptr<FakeClock>> retired_clocks_;
  FakeSender sender_;
};

}  // namespace delivery::testing
