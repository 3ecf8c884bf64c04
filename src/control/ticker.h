// A ticker on the process clock (core/clock.h), for the periodic tasks and the plugin
// schedulers: ticks fall at start + k * period. Ticks that pass while the owner is
// busy collapse into one pending tick, served at once by the next Wait, after which
// the ticker keeps its phase. Used by the one thread that owns it.
#pragma once

#include <atomic>

#include "core/clock.h"

namespace control {

class Ticker {
 public:
  // The first tick falls one `period` (at least 1 ns) from now.
  explicit Ticker(core::Duration period);

  // Sleeps until the next tick (returns at once when one is pending). False, without
  // a tick, when the process is stopping, or when `quit` is given and becomes true;
  // with `quit` the sleep is cut into pieces of at most a second so the flag is seen
  // soon after it is set.
  bool Wait(const std::atomic<bool>* quit = nullptr);

 private:
  const core::Duration period_;
  core::SystemTime next_;
};

// Sleeps `d` on the process clock, in pieces of at most a second, watching `quit`.
// False when the process is stopping or `quit` became true.
bool SleepWatching(core::Duration d, const std::atomic<bool>& quit);

}  // namespace control
