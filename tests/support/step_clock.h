// A clock for tests whose time moves only when the code under test sleeps (or the
// test advances it): SleepFor adds its duration to the time and returns at once.
// After `sleeps_before_stop` sleeps, every further SleepFor returns false, as the
// real clock does while the process is stopping, so loops end on their own.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace test {

class StepClock final : public core::Clock {
 public:
  explicit StepClock(core::SystemTime start = core::SystemTime(std::chrono::seconds(1700000000)),
                     int64_t sleeps_before_stop = -1)
      : now_(start), sleeps_left_(sleeps_before_stop) {}

  core::SystemTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool SleepFor(core::Duration d) override {
    std::lock_guard lock(mu_);
    if (sleeps_left_ == 0) return false;
    if (sleeps_left_ > 0) --sleeps_left_;
    sleeps_.push_back(d);
    now_ += d;
    return true;
  }
  void Advance(core::Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::vector<core::Duration> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  core::SystemTime now_;
  int64_t sleeps_left_;
  std::vector<core::Duration> sleeps_;
};

// Installs a clock for the life of the object.
class ScopedClock {
 public:
  explicit ScopedClock(core::Clock* clock) { core::SetClockForTest(clock); }
  ~ScopedClock() { core::SetClockForTest(nullptr); }
};

}  // namespace test
