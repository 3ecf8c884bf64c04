// The process-wide clock and sleep seam. Long waits of the agent (random pauses,
// spool ages, back-off ladders, periodic tasks) go through it so that tests can
// replace time. Safe for concurrent use.
#pragma once

#include <chrono>
#include <memory>

namespace core {

using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time.
  virtual SystemTime Now() = 0;
  // Sleeps for `d`. Returns false early when the process is stopping, true after
  // the full duration.
  virtual bool SleepFor(Duration d) = 0;
};

// The clock in use (the real one unless a test installed another).
Clock& GetClock();

// Installs `clock` for the rest of the process (tests only); null restores the real
// clock. The caller keeps `clock` alive while it is installed. On return no Now()
// of another thread is still inside the clock replaced (process-wide threads such
// as the log writer keep calling Now()), so a test may destroy it; threads of its
// own that sleep on it the test must end first.
void SetClockForTest(Clock* clock);

// Wall-clock time from the clock in use.
SystemTime Now();
inline bool SleepFor(Duration d) { return GetClock().SleepFor(d); }
int64_t NowUnix();

// Marks the process as stopping: every SleepFor of the real clock returns false at
// once, now and later. Called once by the stop sequence.
void RequestStop();
bool StopRequested();

}  // namespace core
