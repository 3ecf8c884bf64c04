// The agent's start record and stop sequence. Used by main only, from the main
// thread, except AddStopStep which the modules call while starting.
#pragma once

#include <functional>
#include <string>

#include "core/clock.h"

namespace core {

// Blocks SIGINT, SIGTERM and SIGQUIT in the calling thread and every thread it
// starts afterwards, so that WaitForTerminationSignal receives them. Call first.
void BlockTerminationSignals();
// Waits for SIGINT, SIGTERM or SIGQUIT and gives its text: "interrupt",
// "terminated" or "quit".
std::string WaitForTerminationSignal();

// Adds a step to the stop sequence (e.g. writing queued values to the spool).
// Steps run in the order added. Safe for concurrent use.
void AddStopStep(std::string name, std::function<void()> step);
// Runs the stop steps one after another on a helper thread and returns when they
// are done or when `budget` has passed, whichever comes first.
void RunStopSteps(Duration budget);

// The time text of the start record: "2006-01-02 15:04:05.123456789 +0800 CST"
// (fraction without trailing zeros, left out when zero).
std::string StartTimeText(SystemTime t);
// Appends "agent start time: <time>\n" to <logdir>/fatal.log (created with mode
// 0660). Failures are reported as the agent's messages say and start-up goes on.
void WriteStartRecord(const std::string& logdir);

}  // namespace core
