// A clock for tests: time stands still until a sleep or Advance moves it, and every
// sleep returns at once after moving the time forward. Installs itself for its
// lifetime. Safe for concurrent use.
#pragma once

#include <mutex>
#include <vector>

#include "core/clock.h"

namespace test {

class FakeClock : public core::Clock {
 public:
  explicit FakeClock(core::SystemTime start = core::SystemTime(std::chrono::seconds(1700000000)))
      : now_(start) {
    core::SetClockForTest(this);
  }
  ~FakeClock() override { core::SetClockForTest(nullptr); }

  core::SystemTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool SleepFor(core::Duration d) override {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    now_ += std::chrono::duration_cast<core::SystemTime::duration>(d);
    return true;
  }
  void Advance(core::Duration d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<core::SystemTime::duration>(d);
  }
  void Set(core::SystemTime t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  std::vector<core::Duration> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  core::SystemTime now_;
  std::vector<core::Duration> sleeps_;
};

}  // namespace test
