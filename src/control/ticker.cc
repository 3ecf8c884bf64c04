#include "control/ticker.h"

#include <algorithm>
#include <chrono>

namespace control {
namespace {

constexpr core::Duration kWatchSlice = std::chrono::seconds(1);

}  // namespace

Ticker::Ticker(core::Duration period)
    : period_(std::max(period, core::Duration(1))), next_(core::Now() + period_) {}

bool Ticker::Wait(const std::atomic<bool>* quit) {
  while (true) {
    if (quit && quit->load(std::memory_order_acquire)) return false;
    const core::SystemTime now = core::Now();
    if (now >= next_) {
      // Serve one tick for however many passed, then keep the phase.
      const auto missed = (now - next_) / period_;
      next_ += period_ * (missed + 1);
      return true;
    }
    // A wall clock set back would otherwise hold the ticker for as long as it went back.
    if (next_ - now > period_) next_ = now + period_;
    core::Duration left = next_ - now;
    if (quit) left = std::min(left, kWatchSlice);
    if (!core::SleepFor(left)) return false;
  }
}

bool SleepWatching(core::Duration d, const std::atomic<bool>& quit) {
  const core::SystemTime until = core::Now() + d;
  while (!quit.load(std::memory_order_acquire)) {
    const core::SystemTime now = core::Now();
    if (now >= until) return true;
    if (!core::SleepFor(std::min<core::Duration>(until - now, kWatchSlice))) return false;
  }
  return false;
}

}  // namespace control
