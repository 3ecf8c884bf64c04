// Reader of /proc/stat: the cumulative CPU time counters of the aggregate line and
// of each CPU, plus four scheduler counters. Pure parsing plus one read under a
// root; safe for concurrent use.
//
// Lines used (words separated by runs of white space):
//   cpu-line = label 1*( " " counter )   ; label begins with "cpu": "cpu", "cpu0", ...
//   counters: user nice system idle iowait irq softirq steal guest guest_nice ...
//   "ctxt" N | "processes" N | "procs_running" N | "procs_blocked" N
// Other lines are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace host {

// The counters of one CPU line, in clock ticks. Total is the sum of every counter of
// the line except guest (position 9), which the kernel already counts in user;
// guest_nice and later columns are counted.
struct CpuUsage {
  uint64_t User = 0;
  uint64_t Nice = 0;
  uint64_t System = 0;
  uint64_t Idle = 0;
  uint64_t Iowait = 0;
  uint64_t Irq = 0;
  uint64_t SoftIrq = 0;
  uint64_t Steal = 0;
  uint64_t Guest = 0;
  uint64_t Total = 0;

  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("User", s.User);
    v("Nice", s.Nice);
    v("System", s.System);
    v("Idle", s.Idle);
    v("Iowait", s.Iowait);
    v("Irq", s.Irq);
    v("SoftIrq", s.SoftIrq);
    v("Steal", s.Steal);
    v("Guest", s.Guest);
    v("Total", s.Total);
  }
  bool operator==(const CpuUsage&) const = default;
};

// One reading of /proc/stat.
struct ProcStat {
  std::map<std::string, CpuUsage, std::less<>> Cpus;  // CPU label -> counters
  uint64_t Ctxt = 0;
  uint64_t Processes = 0;
  uint64_t ProcsRunning = 0;
  uint64_t ProcsBlocked = 0;

  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Cpus", s.Cpus);
    v("Ctxt", s.Ctxt);
    v("Processes", s.Processes);
    v("ProcsRunning", s.ProcsRunning);
    v("ProcsBlocked", s.ProcsBlocked);
  }
  bool operator==(const ProcStat&) const = default;
};

// Parses the counters after the label of one CPU line (`words[0]` is the label). A
// counter that is not an unsigned decimal number is logged at WARN, kept as 0 and
// not added to Total; the rest of the line is still used.
CpuUsage ParseCpuFields(const std::vector<std::string_view>& words);

// Parses the whole text of /proc/stat. A later line with the same CPU label replaces
// an earlier one.
ProcStat ParseProcStat(std::string_view text);

// Reads <root>/proc/stat and parses it. Error: the read error.
absl::StatusOr<ProcStat> CurrentProcStat(std::string_view root);

}  // namespace host
