/*
 * Keeps a process-wide history of network-interface readings and works out per-interface
 * differences from it. UpdateIfStats reads the admitted interfaces and shifts them into a history;
 * the no-argument overload uses the shared history, the host's default root and the configured
 * prefixes. Each Net* function subtracts one counter of the previous reading from the newest one.
 * NetDelta looks an interface up in a table and applies one of those functions.
 */
#include "collect/if_history.h"

#include <chrono>

#include "core/config.h"
#include "core/log.h"
#include "host/root.h"

namespace collect {

IfHistory& GetIfHistory() {
  // Never deleted, so no static destructor runs at exit while other threads may still be using it.
  static IfHistory* history = new IfHistory();  // lives as long as the process
  return *history;
}

absl::Status UpdateIfStats(IfHistory& history, std::string_view root,
                           const std::vector<std::string>& prefixes) {
  absl::StatusOr<std::vector<host::NetIf>> reading = host::NetIfs(root, prefixes);
  // On failure the history is left untouched, so the next good reading still pairs with the last
  // good one.
  if (!reading.ok()) {
    ERROR("[funcs][UpdateIfStats] collect iface stats failed:", reading.status());
    return reading.status();
  }
  history.Update(*std::move(reading));
  return absl::OkStatus();
}

absl::Status UpdateIfStats() {
  return UpdateIfStats(GetIfHistory(), host::kDefaultRoot, core::Config()->collector.ifaceprefix);
}

int64_t NetInBytes(const host::NetIf& n, const host::NetIf& p) { return n.InBytes - p.InBytes; }
int64_t NetOutBytes(const host::NetIf& n, const host::NetIf& p) { return n.OutBytes - p.OutBytes; }
int64_t NetInPackages(const host::NetIf& n, const host::NetIf& p) {
  return n.InPackages - p.InPackages;
}
int64_t NetOutPackages(const host::NetIf& n, const host::NetIf& p) {
  return n.OutPackages - p.OutPackages;
}
int64_t NetInErrors(const host::NetIf& n, const host::NetIf& p) { return n.InErrors - p.InErrors; }
int64_t NetOutErrors(const host::NetIf& n, const host::NetIf& p) {
  return n.OutErrors - p.OutErrors;
}
int64_t NetInDropped(const host::NetIf& n, const host::NetIf& p) {
  return n.InDropped - p.InDropped;
}
int64_t NetOutDropped(const host::NetIf& n, const host::NetIf& p) {
  return n.OutDropped - p.OutDropped;
}
int64_t NetTS(const host::NetIf& n, const host::NetIf& p) {
  // duration_cast truncates, so readings 2.9 s apart give 2 and readings 0.5 s apart give 0.
  return std::chrono::duration_cast<std::chrono::seconds>(n.TS - p.TS).count();
}

int64_t NetDelta(const IfTable& table, std::string_view iface, NetDeltaFn f) {
  auto it = table.find(iface);
  // second.second holds the previous reading and is empty after an interface's first reading. That
  // case and an unknown name both give 0.
  if (it == table.end() || !it->second.second.has_value()) return 0;
  // With f = NetInBytes, a newest reading of 1500 and a previous one of 1000 give 500.
  return f(it->second.first, *it->second.second);
}

}  // namespace collect
