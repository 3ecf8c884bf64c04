#include "core/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/seam.h"

namespace core {
namespace {

// Everything here lives until the process is gone: detached tasks (the log writer,
// sleeping loops) keep calling the clock while static destructors run at exit.
struct StopState {
  std::mutex mu;
  std::condition_variable cv;
};
StopState& Stopper() {
  static auto* state = new StopState();
  return *state;
}
std::atomic<bool> stopping{false};

class RealClock final : public Clock {
 public:
  SystemTime Now() override { return std::chrono::system_clock::now(); }
  bool SleepFor(Duration d) override {
    std::unique_lock lock(Stopper().mu);
    return !Stopper().cv.wait_for(lock, d, [] { return stopping.load(); });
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
  {
    std::lock_guard lock(Stopper().mu);
    stopping.store(true);
  }
  Stopper().cv.notify_all();
}

bool StopRequested() { return stopping.load(); }

}  // namespace core
