// The running plugins: which plugin (keyed by its ScriptMD5 text) runs under which
// scheduler. Changed only by the plugin sync task, so a table needs no lock; one
// process-wide table serves the agent, tests make their own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/monitor_item.h"
#include "control/plugin_scheduler.h"
#include "core/clock.h"

namespace control {

class PluginTable {
 public:
  PluginTable() = default;
  // Stops every scheduler and waits for their runs to end.
  ~PluginTable();
  PluginTable(const PluginTable&) = delete;
  PluginTable& operator=(const PluginTable&) = delete;

  // Starts a scheduler for every MD5 of `newPlugins` not running yet. A running MD5
  // is left as it is, even when its other fields changed.
  void AddNewPlugins(const std::map<std::string, MonitorItem>& newPlugins);
  // Stops and forgets every running plugin whose MD5 is not in `plugins`.
  void DelNoUsePlugins(const std::map<std::string, MonitorItem>& plugins);
  // Stops and forgets every running plugin.
  void ClearAllPlugins();

  // The running plugins, by MD5.
  const std::map<std::string, MonitorItem>& Running() const { return Plugins; }
  // Tests: waits up to `limit` of real time until every stopped scheduler's task
  // has ended; true when they have.
  bool WaitStopped(std::chrono::milliseconds limit);

 private:
  // Stops the scheduler of `md5` and forgets the plugin. The stopped scheduler is
  // kept until its task has ended (a run may still be going on), so the sync task
  // never waits for a run.
  void deletePlugin(const std::string& md5);
  // Lets go of stopped schedulers whose tasks have ended.
  void ReapStopped();

  std::map<std::string, MonitorItem> Plugins;
  std::map<std::string, std::unique_ptr<PluginScheduler>> PluginsWithScheduler;
  std::vector<std::unique_ptr<PluginScheduler>> stopped_;
};

// The agent's table, used by the plugin sync task only.
PluginTable& RunningPlugins();

}  // namespace control
