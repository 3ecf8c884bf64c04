// Log cleaning: removes the agent's old log files by age and keeps their number
// within log.logtotalsize / log.logsize. Runs as a task of its own; cleanLog is the
// only writer of log.logretention.
#pragma once

#include "core/config.h"

namespace control {

// The cleaning period.
inline constexpr int64_t kCleanLogEverySeconds = 600;

// One cleaning pass over `config` (its log section; log.logretention is raised to
// 3600 in `config` when below). Files in log.logdir whose names begin with
// log.logprefix are removed when last modified more than log.logretention seconds
// ago; of the others, numbered by the text of their name before the first "."
// without the prefix and the eight date digits, i.e. the rotation index (0 when that
// is no decimal number, also when the text is shorter), those whose number is more
// than log.logtotalsize / log.logsize
// below the largest are removed when there are more files than that. A logsize of
// 0 or less counts as 50, as for the logger. Every failure is logged; nothing
// stops the pass but an unusable directory. Does nothing with an empty prefix.
void cleanLog(core::GlobalConfig& config);
// The same over the running configuration.
void cleanLog();

// The task: a pass at once, then one every 600 s through core::SleepFor; returns
// when a sleep is refused (the process stops).
void CleanLog();

}  // namespace control
