// The one clock of the tests: it installs itself as the process clock for its
// lifetime and its time moves only as the test says. Modes of SleepFor:
//   kAutomatic: moves the time forward by the duration and returns at once, so a
//               loop of sleeps runs through its schedule without waiting;
//   kManual:    waits until Advance (or Set) moves the time past the sleep's end;
//   kInstant:   returns at once without moving the time (pauses that take no time).
// Every sleep is recorded. Stop, or the limit of StopAfterSleeps, makes sleeps
// return false, as they do while the process stops, so task loops end on their own.
// A manual sleep is also bounded in real time (20 s), so a forgotten Advance fails
// a test instead of hanging it. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/clock.h"

namespace test {

// 2023-11-14 22:13:20 UTC, the start of every test clock unless a test says otherwise.
inline constexpr core::SystemTime kTestEpoch{std::chrono::seconds(1700000000)};

class TestClock final : public core::Clock {
 public:
  enum class Mode { kAutomatic, kManual, kInstant };

  explicit TestClock(Mode mode = Mode::kAutomatic, core::SystemTime start = kTestEpoch);
  // Uninstalls the clock after ending every waiting sleep. Threads that still sleep
  // on it must have ended (or been told to end) before.
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  core::SystemTime Now() override ABSL_LOCKS_EXCLUDED(mu_);
  bool SleepFor(core::Duration d) override ABSL_LOCKS_EXCLUDED(mu_);

  void Advance(core::Duration d) ABSL_LOCKS_EXCLUDED(mu_);
  void Set(core::SystemTime t) ABSL_LOCKS_EXCLUDED(mu_);
  // Lets `n` more sleeps pass; every sleep after them returns false at once.
  void StopAfterSleeps(int64_t n) ABSL_LOCKS_EXCLUDED(mu_);
  // Every sleep, waiting or to come, returns false.
  void Stop() ABSL_LOCKS_EXCLUDED(mu_);

  // The durations of every sleep so far, in call order (refused ones included).
  std::vector<core::Duration> sleeps() const ABSL_LOCKS_EXCLUDED(mu_);
  // Waits up to `limit` of real time until at least `n` threads sit in a manual sleep.
  bool WaitForSleepers(int n, std::chrono::milliseconds limit) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  const Mode mode_;
  mutable absl::Mutex mu_;
  core::SystemTime now_ ABSL_GUARDED_BY(mu_);
  std::vector<core::Duration> sleeps_ ABSL_GUARDED_BY(mu_);
  int64_t sleeps_left_ ABSL_GUARDED_BY(mu_) = -1;  // -1: no limit
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;
  int sleepers_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace test
