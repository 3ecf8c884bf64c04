/*
 * Keeps the running plugins in line with what the heartbeat servers assign to this host, and
 * publishes the plugin statistics as gauges. syncMinePluginsOnce fetches the assignment and passes
 * its process and port lists to the collectors. It then deletes unassigned entries from the plugin
 * directory and brings the plugin table in line through maps keyed by MD5. SyncMinePlugins starts
 * two detached threads, the sync loop and the gauge loop, both paced by heartbeat.interval.
 */
#include "control/plugin_sync.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "collect/watched.h"
#include "control/hbs_client.h"
#include "control/monitor_item.h"
#include "control/plugin_stats.h"
#include "control/plugins.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/stderr_log.h"
#include "telvanor3.pb.h"

namespace control {
namespace {

int64_t SyncPeriod() {
  // Each loop reads this once when it starts, so a later change to heartbeat.interval is not seen
  // by a running loop.
  const int64_t period = core::Config()->heartbeat.interval;
  return period > 0 ? period : 60;
}

MonitorItem FromWire(const telvanor3::MonitorItem& m) {
  // Positional, in MonitorItem's field order; a reordering of the struct must be matched here.
  return MonitorItem{m.id(),         m.frequency(),  m.scriptname(),    m.scriptmd5(),
                     m.metricname(), m.reporttype(), m.modifytime(),    m.scripttimeout(),
                     m.downloaddomainname()};
}

void SetGauges(metrics::GaugeVec& family, const std::map<std::string, int64_t>& table) {
  for (const auto& [script_name, value] : table) {
    // Each script name becomes one series labelled "plugin=<ScriptName>". The tables never drop
    // entries, so a plugin that is gone keeps publishing its last value.
    family.Set({"plugin=" + script_name}, static_cast<double>(value));
  }
}

}  // namespace

metrics::GaugeVec& PluginCurrentLatency() {
  // Never destroyed: the gauge task runs until the process ends.
  static auto* gauge = new metrics::GaugeVec(
      {"sys", "host", "plugin_current_latency", "node plugin current latency"}, {"plugin"});
  return *gauge;
}

metrics::GaugeVec& PluginMaxLatency() {
  static auto* gauge = new metrics::GaugeVec(
      {"sys", "host", "plugin_max_latency", "node plugin max latency"}, {"plugin"});
  return *gauge;
}

metrics::GaugeVec& PluginFailNum() {
  static auto* gauge = new metrics::GaugeVec(
      {"sys", "host", "plugin_fail_num", "node plugin fail number"}, {"plugin"});
  return *gauge;
}

absl::Status RegisterPluginGauges(metrics::Registry& registry) {
  for (metrics::GaugeVec* family : {&PluginCurrentLatency(), &PluginMaxLatency(), &PluginFailNum()}) {
    if (absl::Status st = registry.Register(*family); !st.ok()) return st;
  }
  return absl::OkStatus();
}

bool syncMinePluginsOnce(PluginTable& table) {
  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  telvanor3::MonitorItemsResponse response;
  // A failed request leaves the table unchanged and keeps the loop going; the next attempt comes
  // one period later.
  if (!MinePlugins(config->ip.Get(), &response).ok()) return true;  // logged there

  collect::MonitorProcessList processes;
  // The process and port lists are handed to the collectors before any plugin handling, so a later
  // failure here does not hold them back.
  for (const auto& p : response.monitorprocesses()) {
    processes.push_back({p.processname(), p.processtype()});
  }
  collect::SetMonitorProcesses(std::move(processes));
  collect::SetPorts(collect::PortList(response.monitorports().begin(),
                                      response.monitorports().end()));

  const std::string& dir = config->plugin.dir;
  // A new host has no plugin directory until its first plugin runs, and a listing
  // that fails ends the sync for good: create the directory first, as a run would.
  (void)core::MakeDirs(dir, 0777);
  absl::StatusOr<std::vector<std::string>> entries = core::ListDirNames(dir);
  if (!entries.ok()) {
    core::PrintStdout(core::Sprintf("[cron][syncMinePlugins] Read dir error: %s\n", dir));
    return false;
  }
  // An entry is kept when its name occurs anywhere inside some item's comma-joined ScriptName;
  // "a.sh" inside "a.sh,lib.py", for example.
  for (const std::string& name : *entries) {
    const bool assigned = std::any_of(
        response.monitoritems().begin(), response.monitoritems().end(),
        [&](const telvanor3::MonitorItem& item) {
          return item.scriptname().find(name) != std::string::npos;
        });
    if (assigned) continue;
    // With a dir of "/p/", this gives "/p//a.sh", which the system reads as "/p/a.sh".
    const std::string path = dir + "/" + name;
    // Removes a file, or a directory when it is empty.
    core::PrintStdout(core::Sprintf(std::remove(path.c_str()) == 0
                                        ? "[cron][syncMinePlugins] Succeed to delete file: %s\n"
                                        : "[cron][syncMinePlugins] Fail to delete file: %s\n",
                                    name));
  }

  // An empty assignment stops every scheduler; by this point the loop above has already tried to
  // remove every entry, since no name matched.
  if (response.monitoritems_size() == 0) {
    INFO("[cron][syncMinePlugins] mine plugins is null,clear all plugins");
    table.ClearAllPlugins();
    return true;
  }
  std::map<std::string, MonitorItem> by_md5;
  for (const telvanor3::MonitorItem& item : response.monitoritems()) {
    // An item without an MD5 has no key and is skipped.
    if (item.scriptmd5().empty()) continue;
    by_md5[item.scriptmd5()] = FromWire(item);  // a later item of the same MD5 wins
  }
  // Removal comes before addition. Because the key is the MD5, a plugin whose files change shows
  // up as a new key.
  table.DelNoUsePlugins(by_md5);
  table.AddNewPlugins(by_md5);
  return true;
}

void syncMinePlugins(PluginTable& table) {
  const auto period = std::chrono::seconds(SyncPeriod());
  // Sleeps before each sync, so the first sync comes one period after start. The loop ends when
  // SleepFor returns false or a directory listing fails.
  while (core::SleepFor(period)) {
    if (!syncMinePluginsOnce(table)) return;
  }
}

void pluginsToPrometheusOnce() {
  SetGauges(PluginCurrentLatency(), GetCurrentLatencyMap());
  SetGauges(PluginMaxLatency(), GetMaxLantencyMap());
  SetGauges(PluginFailNum(), GetFailedNumMap());
}

void pluginsToPrometheus() {
  const auto period = std::chrono::seconds(SyncPeriod());
  // The do-while publishes once at start, before the first sleep.
  do {
    pluginsToPrometheusOnce();
  } while (core::SleepFor(period));
}

void SyncMinePlugins() {
  // Both threads are detached and never joined; the sync loop works on the process-wide
  // RunningPlugins table.
  std::thread([] { syncMinePlugins(RunningPlugins()); }).detach();
  std::thread(pluginsToPrometheus).detach();
}

}  // namespace control
