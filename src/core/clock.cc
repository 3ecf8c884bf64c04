#include "core/clock.h"

#include <atomic>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "core/seam.h"

namespace core {
namespace {

// Everything here lives until the process is gone: detached tasks (the log writer,
// sleeping loops) keep calling the clock while static destructors run at exit.
// Sleepers wait on `stop_mu` for `stopping` to turn true; RequestStop sets it
// under the mutex, so no sleeper misses the change.
ABSL_CONST_INIT absl::Mutex stop_mu(absl::kConstInit);
std::atomic<bool> stopping{false};

bool IsStopping(std::atomic<bool>* flag) { return flag->load(); }

class RealClock final : public Clock {
 public:
  SystemTime Now() override { return std::chrono::system_clock::now(); }
  bool SleepFor(Duration d) override {
    absl::MutexLock lock(&stop_mu);
    return !stop_mu.AwaitWithTimeout(absl::Condition(&IsStopping, &stopping), absl::FromChrono(d));
  }
};

Clock& RealClockInstance() {
  static Clock* clock = new RealClock();
  return *clock;
}
constinit Seam<Clock> clock_seam(&RealClockInstance);

}  // namespace

Clock& GetClock() { return clock_seam.Get(); }

void SetClockForTest(Clock* clock) { clock_seam.Replace(clock); }

// Counted: the log writer and other process-wide threads call Now() at any time, so
// a test clock must not be destroyed while one of them is inside it.
SystemTime Now() {
  return clock_seam.With([](Clock& c) { return c.Now(); });
}

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

void RequestStop() {
  absl::MutexLock lock(&stop_mu);
  stopping.store(true);
}

bool StopRequested() { return stopping.load(); }

}  // namespace core
