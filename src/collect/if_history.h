// The interface history: per interface, the newest and the previous reading of
// /proc/net/dev, refreshed every interval.net seconds by the interface history loop
// and read by the network collector. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "collect/pair_history.h"
#include "host/net_dev.h"

namespace collect {

struct IfReadings {
  using Reading = host::NetIf;
  static std::string_view Name(const host::NetIf& n) { return n.Iface; }
  // Every reading shifts in; the history loop runs at most once a second.
  static bool Stands(const host::NetIf&, const host::NetIf&) { return false; }
};

// Interfaces absent from a reading (removed, or no longer admitted by the reading
// rules) are dropped from the table.
using IfHistory = PairHistory<IfReadings>;
using IfPair = IfHistory::Pair;
using IfTable = IfHistory::Table;

IfHistory& GetIfHistory();

// Reads the interfaces under `root` that `prefixes` admit and shifts them into
// `history`. On error logs ERROR "[funcs][UpdateIfStats] collect iface stats
// failed: <error>", leaves the history as it was and returns the error.
absl::Status UpdateIfStats(IfHistory& history, std::string_view root,
                           const std::vector<std::string>& prefixes);
// The same on the process-wide history, the host's root and collector.ifaceprefix.
absl::Status UpdateIfStats();

// Differences newest minus previous.
int64_t NetInBytes(const host::NetIf& n, const host::NetIf& p);
int64_t NetOutBytes(const host::NetIf& n, const host::NetIf& p);
int64_t NetInPackages(const host::NetIf& n, const host::NetIf& p);
int64_t NetOutPackages(const host::NetIf& n, const host::NetIf& p);
int64_t NetInErrors(const host::NetIf& n, const host::NetIf& p);
int64_t NetOutErrors(const host::NetIf& n, const host::NetIf& p);
int64_t NetInDropped(const host::NetIf& n, const host::NetIf& p);
int64_t NetOutDropped(const host::NetIf& n, const host::NetIf& p);
// Whole seconds between the two readings (truncated).
int64_t NetTS(const host::NetIf& n, const host::NetIf& p);

using NetDeltaFn = int64_t (*)(const host::NetIf&, const host::NetIf&);
// f applied to `iface`'s pair; 0 when the interface is unknown or read only once.
int64_t NetDelta(const IfTable& table, std::string_view iface, NetDeltaFn f);

}  // namespace collect
