// Readings of the agent's own process: the ones the self statistics show
// (GetMemUsage, GetCPUPercent, GetCreateTime) and the process collector that the
// gauge registry holds beside the agent's gauges. Everything is read anew from
// <root>/proc/<pid> on each call. Safe for concurrent use.
//
// Files read besides those of host/process.h:
//   /proc/<pid>/stat    fields counted from the last ")": 20 num_threads,
//                       23 vsize (bytes)
//   /proc/<pid>/limits  a header line, then one line per limit:
//                       name (may hold blanks) soft-limit hard-limit [units];
//                       a limit is a number or "unlimited"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "metrics/gauge.h"

namespace api {

// Which process to read, and under which file-system root. The agent reads its own
// process under "/"; tests may point at a fixture tree.
struct ProcessRef {
  std::string root = "/";
  int32_t pid = 0;
};

// The agent's own process under "/".
ProcessRef Self();

// Resident memory in MiB (bytes shifted right by 20). Error: the read's.
absl::StatusOr<int64_t> GetMemUsage(const ProcessRef& p = Self());
// CPU time (user and system) since the process started, divided by the wall time
// since it started (core::Now()), times 100: 100 is one busy processor. 0 when no
// time has passed. Error: the reads'.
absl::StatusOr<double> GetCPUPercent(const ProcessRef& p = Self());
// Creation time in Unix seconds, truncated to whole seconds. Error: the reads'.
absl::StatusOr<int64_t> GetCreateTime(const ProcessRef& p = Self());
// Live threads of the process (at least 1 for a running one). Error: the read's.
absl::StatusOr<int64_t> GetThreadCount(const ProcessRef& p = Self());

// The two /proc/<pid>/stat fields the parser of host/process.h leaves out. Error:
// no "(...)" around the command name, too few fields, or a field that is not a number.
struct StatExtras {
  int64_t Threads = 0;
  uint64_t VirtualBytes = 0;
};
absl::StatusOr<StatExtras> ParseStatExtras(std::string_view text);

// The soft "Max open files" limit of a /proc/<pid>/limits text; -1 when it is
// "unlimited". Error: no such line, or a limit that is neither.
absl::StatusOr<int64_t> ParseMaxOpenFiles(std::string_view text);

// The process collector of the registry. Families (each left out of one gathering
// when its reading fails):
//   process_cpu_seconds_total      counter  user and system CPU seconds
//   process_open_fds               gauge    open descriptors
//   process_max_fds                gauge    soft descriptor limit (left out when unlimited)
//   process_virtual_memory_bytes   gauge
//   process_resident_memory_bytes  gauge
//   process_start_time_seconds     gauge    Unix seconds, with the fraction of the start tick
//   process_threads                gauge    live threads
class ProcessCollector final : public metrics::Collectable {
 public:
  explicit ProcessCollector(ProcessRef process = Self()) : process_(std::move(process)) {}

  std::vector<std::string> FamilyNames() const override;
  void Collect(std::vector<metrics::MetricFamily>& out) const override;

 private:
  // Constant after construction.
  const ProcessRef process_;
};

}  // namespace api
