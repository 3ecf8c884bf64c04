// The history loops that keep the collectors' histories fresh: the interface
// history every interval.net seconds, the agent's CPU share every interval.agent
// seconds, the watched processes' CPU shares every transfer.interval / 2 seconds and
// the kernel-log follower (once the first rules arrived), each in a task of its own,
// and the CPU and disk histories every second in the calling task.
#pragma once

#include <cstdint>

namespace collect {

// The interface history's pause: interval.net, after storing 60 into it when it is
// not positive (the stored default shows in the configuration view).
int64_t NetHistoryPause();

// The agent CPU loop's pause: interval.agent, after storing 10 into it when it is
// not positive.
int64_t AgentHistoryPause();

// The watched-process CPU loop's pause: transfer.interval / 2, after storing 60
// into transfer.interval when it is not positive. At least one second, so that an
// interval of 1 does not run `ps aux` back to back without a pause.
int64_t WatchedProcessHistoryPause();

// Starts the interface loop, the two CPU-table loops and the kernel-log follower
// (on log.logdir), then runs the CPU and disk history loop in the calling task. Each loop ignores the errors its bodies return (they log them).
// Returns when the process is stopping, after the other loops have ended too.
// Main runs it as a task of its own right after BuildMappers.
void InitDataHistory();

}  // namespace collect
