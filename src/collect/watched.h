// The processes and ports the heartbeat servers ask this host to watch. The plugin
// sync replaces each list whole; a collector pass takes one snapshot and keeps using
// it, so a reader always sees either the old list or the new one in full.
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace collect {

// One watched process: ProcessType 1 matches on the command name, 2 on the
// arguments; any other type never matches.
struct MonitorProcess {
  std::string ProcessName;
  int32_t ProcessType = 0;
};

using MonitorProcessList = std::vector<MonitorProcess>;
using PortList = std::vector<uint32_t>;

// The current lists (empty at start). The snapshot is never changed afterwards.
std::shared_ptr<const MonitorProcessList> MonitorProcesses();
std::shared_ptr<const PortList> Ports();

// Replace a list whole. Called by the plugin sync; tests call them to set a scene.
void SetMonitorProcesses(MonitorProcessList processes);
void SetPorts(PortList ports);

}  // namespace collect
