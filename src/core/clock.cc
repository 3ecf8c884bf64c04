#include "core/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

Clock* RealClockInstance() {
  static Clock* clock = new RealClock();
  return clock;
}
// The installed test clock; null: the real one.
std::atomic<Clock*> current{nullptr};
// Now() calls in progress, so that a replaced test clock is not destroyed under one.
std::atomic<int> now_calls{0};

}  // namespace

Clock& GetClock() {
  Clock* c = current.load(std::memory_order_acquire);
  return c ? *c : *RealClockInstance();
}

void SetClockForTest(Clock* clock) {
  current.store(clock);
  // Calls that loaded the previous clock finish within microseconds; bounded anyway
  // so that a steady stream of calls cannot hold a test forever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (now_calls.load() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

SystemTime Now() {
  now_calls.fetch_add(1);
  Clock* c = current.load();
  SystemTime t = (c ? c : RealClockInstance())->Now();
  now_calls.fetch_sub(1);
  return t;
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
