// The history loops that keep the rate-based collectors' sample histories fresh:
// the interface history every interval.net seconds in a task of its own, and the
// CPU and disk histories every second in the calling task.
#pragma once

#include <cstdint>

namespace collect {

// The interface history's pause: interval.net, after storing 60 into it when it is
// not positive (the stored default shows in the configuration view).
int64_t NetHistoryPause();

// Starts the interface history loop, then runs the CPU and disk history loop in the
// calling task. Each loop ignores the errors its bodies return (they log them).
// Returns when the process is stopping, after the interface loop has ended too.
// Main runs it as a task of its own right after BuildMappers.
void InitDataHistory();

}  // namespace collect
