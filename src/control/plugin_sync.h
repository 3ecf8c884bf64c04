// The plugin sync: fetches this host's assignment from the heartbeat servers,
// replaces the watched process and port lists, tidies the plugin directory and
// starts and stops plugin schedulers to match; beside it, the task that copies the
// plugin statistics into their gauges. The sync task is the only user of its
// PluginTable.
#pragma once

#include "absl/status/status.h"
#include "metrics/gauge.h"
#include "metrics/registry.h"

namespace control {

class PluginTable;

// The gauge families sys_host_plugin_current_latency, sys_host_plugin_max_latency
// and sys_host_plugin_fail_num, label `plugin` ("plugin=<ScriptName>").
metrics::GaugeVec& PluginCurrentLatency();
metrics::GaugeVec& PluginMaxLatency();
metrics::GaugeVec& PluginFailNum();
// Registers the three families; done at start beside the other gauges.
absl::Status RegisterPluginGauges(metrics::Registry& registry);

// Starts the tasks syncMinePlugins (on RunningPlugins()) and pluginsToPrometheus
// and returns.
void SyncMinePlugins();

// The sync task on `table`: sleeps `heartbeat.interval` seconds (60 when 0 or less,
// read once) before every cycle. Returns when the process is stopping or when the
// plugin directory cannot be listed.
void syncMinePlugins(PluginTable& table);
// One cycle of it. False when the plugin directory could not be listed: the task
// ends for good (plugins already running go on).
bool syncMinePluginsOnce(PluginTable& table);

// The gauge task: a cycle at once, then one after each `heartbeat.interval` seconds
// (60 when 0 or less, read once). Returns when the process is stopping.
void pluginsToPrometheus();
// One cycle: sets each family's gauge of every plugin in the statistics tables.
void pluginsToPrometheusOnce();

}  // namespace control
