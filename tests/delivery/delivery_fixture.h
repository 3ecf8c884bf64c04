// Shared set-up of the batcher, spool writer and re-sender tests: a published
// configuration with spool directories under a temp dir, the test clock, a
// scriptable transfer sender and a capture of the agent log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/config.h"
#include "core/file.h"
#include "delivery/transfer_sender.h"
#include "metrics/metric_value.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace delivery {

using namespace std::chrono_literals;

// A transfer sender that records every call and answers as told. Safe for
// concurrent use.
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
  void SetScript(Script script) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    script_ = std::move(script);
  }

  std::vector<Call> Calls() ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return calls_;
  }
  size_t CallCount() ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return calls_.size();
  }
  // Values of the successful calls of a path, in order.
  std::vector<metrics::MetricValue> Delivered(bool gray = false) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return gray ? delivered_gray_ : delivered_;
  }

 private:
  absl::Status record(Call call) ABSL_LOCKS_EXCLUDED(mu_) {
    Script script;
    {
      absl::MutexLock lock(&mu_);
      script = script_;
    }
    absl::Status st;
    if (script) {
      st = script(call);
    } else if (call.gray ? fail_gray_.load() : fail_main_.load()) {
      st = absl::UnavailableError("transfer down");
    }
    absl::MutexLock lock(&mu_);
    if (st.ok()) {
      auto& out = call.gray ? delivered_gray_ : delivered_;
      out.insert(out.end(), call.values.begin(), call.values.end());
    }
    calls_.push_back(std::move(call));
    return st;
  }

  absl::Mutex mu_;
  std::vector<Call> calls_ ABSL_GUARDED_BY(mu_);
  std::vector<metrics::MetricValue> delivered_ ABSL_GUARDED_BY(mu_);
  std::vector<metrics::MetricValue> delivered_gray_ ABSL_GUARDED_BY(mu_);
  Script script_ ABSL_GUARDED_BY(mu_);
  std::atomic<bool> fail_main_{false}, fail_gray_{false};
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

// Each test starts with: a configuration of batches of 1000 values, a 10 s timer,
// a queue of 100, resend on with the spool directories spool_ and spool_gray_
// (not yet created) and no gray service; the test clock in automatic mode at
// kStart; FakeSender installed as the transfer sender; log_ capturing the lines
// from here on (a test keeps its clock within the start's day, or the log moves
// to another file).
class DeliveryFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1700000000;  // test::kTestEpoch in Unix seconds

  void SetUp() override {
    spool_ = tmp_.file("spool");
    spool_gray_ = tmp_.file("spool_gray");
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
    UseClock(test::TestClock::Mode::kAutomatic);
    log_ = test::LogCapture();
    SetTransferSender(&sender_);
  }

  void TearDown() override {
    SetTransferSender(nullptr);
    clock_.reset();
    core::SetConfig(std::make_shared<core::GlobalConfig>());
  }

  void Publish() { core::SetConfig(std::make_shared<core::GlobalConfig>(*config_)); }

  // Replaces the test clock by a new one of `mode` at kStart. No thread may be
  // sleeping on the old one.
  void UseClock(test::TestClock::Mode mode) {
    clock_.reset();
    clock_ = std::make_unique<test::TestClock>(mode);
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

  test::TempDir tmp_;
  test::LogCapture log_;
  std::string spool_, spool_gray_;
  std::shared_ptr<core::GlobalConfig> config_;
  std::unique_ptr<test::TestClock> clock_;
  FakeSender sender_;
};

}  // namespace delivery
