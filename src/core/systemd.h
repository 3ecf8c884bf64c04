// The agent's messages to the service manager (systemd) when the unit starts it as
// Type=notify: readiness, stopping, status texts and watchdog pings. When the
// manager did not start the agent (NOTIFY_SOCKET unset) every call does nothing.
// Safe for concurrent use.
//
// Messages are newline-separated assignments in one datagram:
//   "READY=1\nSTATUS=running"   "STOPPING=1\nSTATUS=..."   "WATCHDOG=1"
#pragma once

#include <functional>
#include <string_view>

#include "core/clock.h"

namespace core {

// Sends `state` to the manager. Failures are logged at DEBUG only: the manager's
// socket going away must not disturb the agent.
void SystemdNotify(std::string_view state);

// The watchdog interval the manager asked for (WatchdogSec), or zero when it asked
// for none or did not start the agent.
Duration SystemdWatchdogInterval();

// Starts the watchdog task when the manager asked for a watchdog; returns at once.
// Every half interval the task sends "WATCHDOG=1" while `healthy()` holds. When it
// stops holding the task sends nothing more (the manager then restarts the agent
// after the interval), logs
//   ERROR "[main][watchdog] agent is not healthy, stop watchdog pings"
// once and sets "STATUS=unhealthy: collection or queue stalled"; pings resume if
// health comes back in time. The task ends when the process stops. `healthy` is
// called from the task; it must be safe for concurrent use.
void StartWatchdog(std::function<bool()> healthy);

}  // namespace core
