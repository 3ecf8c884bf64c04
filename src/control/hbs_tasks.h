// The periodic tasks that talk to the heartbeat servers on this host's behalf: the
// kernel-log rule update, the version report and the liveness signal. Each runs on
// a thread of its own for the life of the process (the version report ends after
// its third success); every wait goes through the process clock, and a task returns
// when the process is stopping. Calls carry the configured `ip` of the moment.
#pragma once

#include <cstdint>

namespace control {

// The kernel-log rule task: clears core::KlogConfInited, then fetches the rules at
// once and on a 300-second ticker, refilling core::KlogConfPointer(); the first
// update that stores rules sets KlogConfInited.
void UpdateKlogConf();

// The version task: one attempt per second until three reports have succeeded,
// with 600 seconds after each success; reports core::kVersion.
void ReportVersion();

// The liveness task: sleeps `heartbeat.alive_interval` seconds (60 when 0 or less,
// read once) before every signal and sends a running count that advances on
// failures too and starts again at 1 after 518400.
void UpdateHeartbeatAlive();

// The count the liveness signal after `count` carries: count + 1, or 1 once count
// has reached 518400 (one signal a minute for 360 days), with an INFO line.
int64_t NextAliveCount(int64_t count);

}  // namespace control
