/*
 * Counts the processes under a root's /proc by run-state letter and reports four of those counts
 * as gauges. ProcessStatusAt lists the pids and reads each stat once. It drops kernel threads
 * through isKernelProcess, takes the state letter through processStatus and tallies it in a map
 * keyed by letter. The fixed table then picks which letters are sent, and in what order.
 */
#include "collect/process_status.h"

#include <map>

#include "core/format.h"
#include "core/log.h"
#include "host/root.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

struct StateMetric {
  char letter;
  const char* metric;
};
// Sets the order of the emitted gauges. A letter seen in /proc but absent here is tallied and
// never sent.
constexpr StateMetric kProcessStatusMetricMap[] = {
    {'R', "sys.host.process.count.status.r"},
    {'D', "sys.host.process.count.status.d"},
    {'S', "sys.host.process.count.status.s"},
    {'Z', "sys.host.process.count.status.z"},
};

}  // namespace

bool isKernelProcess(const absl::StatusOr<host::PidStat>& stat) {
  // A failed read does not count as a kernel thread, so it falls through to processStatus, which
  // returns the error for the caller to log.
  return stat.ok() && stat->Ppid == 2;
}

absl::StatusOr<std::string> processStatus(const absl::StatusOr<host::PidStat>& stat) {
  if (!stat.ok()) return stat.status();
  return std::string(1, stat->State);
}

Samples ProcessStatusAt(std::string_view root) {
  std::vector<metrics::MetricValue> out;
  absl::StatusOr<std::vector<int32_t>> pids = host::ListPids(root);
  if (!pids.ok()) {
    ERRORF("[ProcessStatus] get all process info failed, err: %s", pids.status().message());
    return out;
  }
  std::map<char, int64_t> counts;
  for (int32_t pid : *pids) {
    // One read of the stat file gives both the parent and the state.
    absl::StatusOr<host::PidStat> stat = host::ReadPidStat(root, pid);
    if (isKernelProcess(stat)) {
      DEBUGF("[processStatus] kernel process %s", core::Sprintf("{\"pid\":%d}", pid));
      continue;
    }
    absl::StatusOr<std::string> state = processStatus(stat);
    if (!state.ok()) {
      ERRORF("[processStatus] get process status failed, err: %s", state.status().message());
      continue;
    }
    if (state->empty()) continue;
    ++counts[(*state)[0]];
  }
  for (const StateMetric& m : kProcessStatusMetricMap) {
    // counts[m.letter] inserts 0 for an unseen letter, so all four gauges are sent on every
    // successful listing. For example, a host with no zombies still gets status.z = 0.
    out.push_back(metrics::NewMetricValue(m.metric, metrics::kGauge, {},
                                          static_cast<double>(counts[m.letter])));
  }
  return out;
}

Samples ProcessStatus() { return ProcessStatusAt(host::kDefaultRoot); }

}  // namespace collect
