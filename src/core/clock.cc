#include "core/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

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

}  // namespace

Clock& GetClock() { return *current.load(std::memory_order_acquire); }

void SetClockForTest(Clock* clock) {
  current.store(clock ? clock : &real_clock, std::memory_order_release);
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
