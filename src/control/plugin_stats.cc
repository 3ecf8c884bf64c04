/*
 * Keeps three per-plugin tables, each under its own absl mutex: last latency, maximum latency and
 * failure count. Runs write to them through updateLatency and updateFailedNum. Readers get whole
 * copies, so no reader holds a lock while it iterates.
 */
#include "control/plugin_stats.h"

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/log.h"

namespace control {
namespace {

// One statistics table with its own reader/writer lock.
struct StatsTable {
  absl::Mutex mu;
  std::map<std::string, int64_t> values ABSL_GUARDED_BY(mu);

  // Takes a shared lock, so several copies may be taken at once.
  std::map<std::string, int64_t> Copy() ABSL_LOCKS_EXCLUDED(mu) {
    absl::ReaderMutexLock lock(&mu);
    return values;
  }
};

// Never destroyed: plugin runs may still finish while the process exits.
// PluginLatencyMap under PluginLatencyMapLocker.
StatsTable& PluginLatencyMap() {
  // Created on first use, which the language makes thread-safe, and never freed, as noted above.
  static auto* table = new StatsTable();
  return *table;
}
// PluginMaxLatencyMap under PluginMaxLatencyLocker.
StatsTable& PluginMaxLatencyMap() {
  static auto* table = new StatsTable();
  return *table;
}
// PluginFailedLatencyMap under PluginFailedLatencyLocker.
StatsTable& PluginFailedLatencyMap() {
  static auto* table = new StatsTable();
  return *table;
}

}  // namespace

std::map<std::string, int64_t> GetCurrentLatencyMap() { return PluginLatencyMap().Copy(); }
std::map<std::string, int64_t> GetMaxLantencyMap() { return PluginMaxLatencyMap().Copy(); }
std::map<std::string, int64_t> GetFailedNumMap() { return PluginFailedLatencyMap().Copy(); }

void updateLatency(const std::string& script_name, int64_t latency_ms) {
  StatsTable& latency = PluginLatencyMap();
  StatsTable& max = PluginMaxLatencyMap();
  {
    // Both locks are held together, so the two tables change as one. Always latency, then maximum:
    // any other code taking both locks must keep this order.
    absl::MutexLock latency_lock(&latency.mu);
    absl::MutexLock max_lock(&max.mu);
    latency.values[script_name] = latency_ms;
    // The first run's latency becomes its maximum. After that, a maximum of 120 facing a run of
    // 80, for example, stays 120.
    auto [it, inserted] = max.values.try_emplace(script_name, latency_ms);
    if (!inserted && it->second < latency_ms) it->second = latency_ms;
  }
  INFOF("[scheduler][updateLatency] run plugin:%s, latency time:%d\n", script_name, latency_ms);
}

void updateFailedNum(const std::string& script_name) {
  StatsTable& failed = PluginFailedLatencyMap();
  absl::MutexLock lock(&failed.mu);
  // operator[] starts a new name at 0, so its first failure records 1.
  ++failed.values[script_name];
}

}  // namespace control
