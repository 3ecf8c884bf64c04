// The interface history: per interface, the newest and the previous reading of
// /proc/net/dev, refreshed every interval.net seconds by the interface history loop
// and read by the network collector. Entries are never removed. Safe for
// concurrent use (one writer, many readers, under the history's own lock).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "host/net_dev.h"

namespace collect {

// [newest, previous]; previous is empty until the interface has been read twice.
using IfPair = std::pair<host::NetIf, std::optional<host::NetIf>>;
using IfTable = std::map<std::string, IfPair, std::less<>>;

class IfHistory {
 public:
  // Each reading becomes its interface's newest entry, the old newest its previous.
  void Update(std::vector<host::NetIf> reading);
  IfTable Get() const;

  // Calls fn(table) under the read lock; `fn` must not keep references.
  template <typename Fn>
  void Read(Fn&& fn) const {
    absl::ReaderMutexLock lock(&mu_);
    fn(static_cast<const IfTable&>(table_));
  }

 private:
  mutable absl::Mutex mu_;  // isLock
  IfTable table_ ABSL_GUARDED_BY(mu_);
};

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
