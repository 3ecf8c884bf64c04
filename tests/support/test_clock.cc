/*
 * Implements TestClock on one absl::Mutex. Now and the setters read and write now_ under it. A
 * manual SleepFor waits on a condition of that mutex, and absl checks that condition again
 * whenever another thread releases the mutex after Advance, Set or Stop.
 */
#include "support/test_clock.h"

#include <thread>

namespace test {

TestClock::TestClock(Mode mode, core::SystemTime start) : mode_(mode), now_(start) {
  core::SetClockForTest(this);
}

TestClock::~TestClock() {
  Stop();
  core::SetClockForTest(nullptr);
}

core::SystemTime TestClock::Now() {
  absl::MutexLock lock(&mu_);
  return now_;
}

bool TestClock::SleepFor(core::Duration d) {
  absl::MutexLock lock(&mu_);
  sleeps_.push_back(d);
  if (stopped_ || sleeps_left_ == 0) return false;
  // At -1 the count never moves, so there is no limit. A value of n counts down to 0, after which
  // sleeps are refused.
  if (sleeps_left_ > 0) --sleeps_left_;
  const auto step = std::chrono::duration_cast<core::SystemTime::duration>(d);
  switch (mode_) {
    case Mode::kInstant:
      return true;
    case Mode::kAutomatic:
      now_ += step;
      return true;
    case Mode::kManual:
      break;
  }
  const core::SystemTime end = now_ + step;
  ++sleepers_;
  // Either Stop or the time reaching end wakes the sleeper, e.g. a 5 s sleep begun at T ends once
  // Advance brings now_ to T+5 s.
  auto woken = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return stopped_ || now_ >= end; };
  const bool done = mu_.AwaitWithTimeout(absl::Condition(&woken), absl::Seconds(20));
  --sleepers_;
  // Returns false after the 20 s real-time bound or a Stop, and true only when the time reached
  // end.
  return done && !stopped_;
}

void TestClock::Advance(core::Duration d) {
  absl::MutexLock lock(&mu_);
  now_ += std::chrono::duration_cast<core::SystemTime::duration>(d);
}

void TestClock::Set(core::SystemTime t) {
  absl::MutexLock lock(&mu_);
  now_ = t;
}

void TestClock::StopAfterSleeps(int64_t n) {
  absl::MutexLock lock(&mu_);
  sleeps_left_ = n;
}

void TestClock::Stop() {
  absl::MutexLock lock(&mu_);
  stopped_ = true;
}

std::vector<core::Duration> TestClock::sleeps() const {
  absl::MutexLock lock(&mu_);
  return sleeps_;
}

bool TestClock::WaitForSleepers(int n, std::chrono::milliseconds limit) {
  absl::MutexLock lock(&mu_);
  auto enough = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return sleepers_ >= n; };
  return mu_.AwaitWithTimeout(absl::Condition(&enough), absl::Milliseconds(limit.count()));
}

}  // namespace test
