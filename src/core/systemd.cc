#include "core/systemd.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "core/log.h"

namespace core {

void SystemdNotify(std::string_view state) {
  // sd_notify answers 0 without sending anything when NOTIFY_SOCKET is unset.
  // The variable stays in the environment for later messages; the command runner
  // removes it from every child's environment.
  const std::string text(state);
  if (int r = sd_notify(0, text.c_str()); r < 0) {
    DEBUGF("[main][systemd] notify failed: %s\n", std::strerror(-r));
  }
}

Duration SystemdWatchdogInterval() {
  uint64_t usec = 0;
  // Positive only when WATCHDOG_USEC is set for this very process (WATCHDOG_PID).
  if (sd_watchdog_enabled(0, &usec) <= 0) return Duration::zero();
  return std::chrono::microseconds(usec);
}

void StartWatchdog(std::function<bool()> healthy) {
  const Duration interval = SystemdWatchdogInterval();
  if (interval <= Duration::zero()) return;
  std::thread([healthy = std::move(healthy), interval] {
    bool was_healthy = true;
    // Half the interval leaves the manager one missed ping's worth of slack.
    while (SleepFor(interval / 2)) {
      if (healthy()) {
        if (!was_healthy) SystemdNotify("STATUS=running");
        SystemdNotify("WATCHDOG=1");
        was_healthy = true;
      } else if (was_healthy) {
        ERROR("[main][watchdog] agent is not healthy, stop watchdog pings");
        SystemdNotify("STATUS=unhealthy: collection or queue stalled");
        was_healthy = false;
      }
    }
  }).detach();
}

}  // namespace core
