/*
 * Keeps each watched list in a synchronized slot that holds a shared pointer to an immutable list.
 * Setters swap in a freshly built list, and getters hand out the current pointer, so a snapshot a
 * reader holds stays valid after later replacements.
 */
#include "collect/watched.h"

#include "core/synced.h"

namespace collect {
namespace {

template <typename List>
core::Synced<std::shared_ptr<const List>>& Slot() {
  // One slot per list type, created on first use and never freed, so it stays usable however late
  // in shutdown it is reached.
  static auto* slot =
      new core::Synced<std::shared_ptr<const List>>(std::make_shared<const List>());
  return *slot;
}

}  // namespace

std::shared_ptr<const MonitorProcessList> MonitorProcesses() {
  return Slot<MonitorProcessList>().Get();
}

std::shared_ptr<const PortList> Ports() { return Slot<PortList>().Get(); }

void SetMonitorProcesses(MonitorProcessList processes) {
  Slot<MonitorProcessList>().Set(std::make_shared<const MonitorProcessList>(std::move(processes)));
}

void SetPorts(PortList ports) {
  Slot<PortList>().Set(std::make_shared<const PortList>(std::move(ports)));
}

}  // namespace collect
