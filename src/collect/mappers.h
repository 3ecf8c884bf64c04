// The collector groups: which collectors run together and on which period. Built
// once at start from the configuration and fixed for the life of the process
// (a configuration reload does not change the periods).
#pragma once

#include <cstdint>
#include <vector>

#include "collect/collector.h"
#include "core/config.h"

namespace collect {

// A group period from the configuration: 60 when missing, zero or negative.
int64_t GroupInterval(int64_t configured);

// The groups for `config`, in this order: watched ports and processes with the
// run-state counts (transfer.interval), disk I/O (interval.diskio), the busiest
// processes with the TCP states (transfer.interval), load (interval.load), memory
// (interval.mem), CPU (interval.cpu), network (interval.net), capacity
// (transfer.interval), the agent itself (interval.agent), then on transfer.interval
// the task count, the plugin download address, the send retries, the spool size,
// the kernel-log rules and the open files: fifteen groups.
std::vector<FuncsAndInterval> MappersFor(const core::GlobalConfig& config);

// Builds the process-wide groups from the configuration in use. Called once by
// main, before InitDataHistory and Collect.
void BuildMappers();
// The process-wide groups (empty before BuildMappers). Read-only after it.
const std::vector<FuncsAndInterval>& Mappers();

// The collector's name as its group's log lines show it ("CpuMetrics").
const std::string& GetFunctionName(const NamedCollector& collector);

}  // namespace collect
