// Per-plugin statistics, keyed by the plugin's ScriptName: the latency of its last
// run, its longest run and its failed runs, plus the count of numeric values decoded
// from plugin output. Written by the plugin runs, read (as copies) by the gauge task
// and the self statistics. Entries are never removed. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "metrics/counter.h"

namespace control {

// Numeric values decoded from plugin output since start.
inline metrics::Counter PluginProcesNum{0};

// Copies of the tables, each taken under its lock.
std::map<std::string, int64_t> GetCurrentLatencyMap();
std::map<std::string, int64_t> GetMaxLantencyMap();
std::map<std::string, int64_t> GetFailedNumMap();

// Records a run of `script_name` that took `latency_ms` as its last latency and
// raises its maximum, then logs INFO "[scheduler][updateLatency] run plugin:%s,
// latency time:%d\n". Takes the latency lock before the maximum lock.
void updateLatency(const std::string& script_name, int64_t latency_ms);
// Adds one failed run of `script_name`.
void updateFailedNum(const std::string& script_name);

}  // namespace control
