// The collection scheduler: one task per collector group that, after a random start
// delay, runs the group's collectors on its period, stamps their samples with the
// host address, the pass's time and the group's period, counts them, and hands them
// to the value sink (the receive queue). Time comes through the core clock seam.
#pragma once

#include <cstdint>
#include <functional>

#include "collect/collector.h"
#include "metrics/metric_value.h"

namespace collect {

// Where the group loops put their samples: the receive queue's blocking put, which
// waits while the queue is full. Set once by main before Collect; the sink must be
// safe for concurrent use (every group calls it from its own task).
using ValueSink = std::function<void(metrics::MetricValue&&)>;
void SetValueSink(ValueSink sink);

// One pass of `group` at the current time: calls the collectors in order (logging
// ERROR "[cron][collect] items is nil, func name: <name>" for a failed one and INFO
// "[cron][collect] items length is 0, func name: <name>" for an empty one), adds
// the sample count to BuiltInProcesNum, records the pass's latency, then stamps and
// puts every sample and records LastUploadTime when there was any. Returns the
// number of samples put.
size_t RunPass(const FuncsAndInterval& group, const ValueSink& sink);

// The loop of one group in the calling task: a random delay of 0 to Interval-1
// seconds, then a pass at every tick of a period of Interval seconds. A tick that
// comes during a pass is remembered once (the next pass starts right after), later
// ones during the same pass are dropped. Returns when the clock reports that the
// process is stopping, or after `max_passes` passes when that is not negative.
void RunGroup(const FuncsAndInterval& group, const ValueSink& sink, int64_t max_passes = -1);

// After a one-second pause, starts one task per group of Mappers() unless
// transfer.enabled is false (then logs WARN "[cron][Collect] transfer is disable"
// and starts none). Returns at once after that. The tasks end when the process
// stops.
void Collect();

}  // namespace collect
