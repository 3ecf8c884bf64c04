#include "core/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace core {
namespace {

std::mutex stop_mu;
std::condition_variable stop_cv;
std::atomic<bool> stopping{false};

class RealClock final : public Clock {
 public:
  SystemTime Now() override { return std::chrono::system_clock::now(); }
  bool SleepFor(Duration d) override {
    std::unique_lock lock(stop_mu);
    return !stop_cv.wait_for(lock, d, [] { return stopping.load(); });
  }
};

RealClock real_clock;
std::atomic<Clock*> current{&real_clock};
// Now() calls in progress, so that a replaced test clock is not destroyed under one.
std::atomic<int> now_calls{0};

}  // namespace

Clock& GetClock() { return *current.load(std::memory_order_acquire); }

void SetClockForTest(Clock* clock) {
  current.store(clock ? clock : &real_clock);
  // Calls that loaded the previous clock finish within microseconds; bounded anyway
  // so that a steady stream of calls cannot hold a test forever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (now_calls.load() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

SystemTime Now() {
  now_calls.fetch_add(1);
  SystemTime t = current.load()->Now();
  now_calls.fetch_sub(1);
  return t;
}

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

void RequestStop() {
  {
    std::lock_guard lock(stop_mu);
    stopping.store(true);
  }
  stop_cv.notify_all();
}

bool StopRequested() { return stopping.load(); }

}  // namespace core
