// The busiest processes as `top` shows them, with their open-file counts. `top`
// keeps running as a pipeline (its CPU figures come from its own sampling); the
// open files are counted in /proc/<pid>/fd directly, with the listing pipeline as
// the fall-back. Pipelines run through the command runner; each output is parsed
// by a pure function here. Safe for concurrent use.
//
// Output of "top -bn1|head -20" (only the process table is used):
//   summary lines ...
//   header  = *WSP "PID USER" ...                  ; the line holding "PID USER"
//   row     = pid user pr ni virt res shr s %cpu %mem time+ command
// A command longer than its column ends in "+"; the full name is then read from
// /proc/<pid>/status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace host {

struct TopUsage {
  uint32_t Pid = 0;
  std::string Process;
  std::string User;
  double Cpu = 0;
  double Mem = 0;
  double File = 0;  // entries of an unsorted listing of /proc/<pid>/fd: descriptors + 2

  bool operator==(const TopUsage&) const = default;
};

inline constexpr std::string_view kTopPipeline = "top -bn1|head -20";
inline constexpr size_t kTopTries = 5;

// The rows after the header that are worth a try, in top's order, at most `limit`:
// rows with fewer than 12 fields and the row of `top` itself are passed over.
std::vector<std::vector<std::string_view>> TopRows(std::string_view out, size_t limit = kTopTries);

// True for a non-empty text of ASCII digits only: what may go into a pipeline.
bool IsDecimal(std::string_view text);

// "ls -f /proc/<pid>/fd/|wc -l"; `pid` must be decimal (IsDecimal).
std::string FdCountPipeline(std::string_view pid);
// "grep 'Name:' /proc/<pid>/status |awk '{print $2}'".
std::string NamePipeline(uint32_t pid);

// One entry from a row and the output of its FdCountPipeline; the name is the
// command field as top printed it. Error: the first failed number reading (the
// count, the pid, %CPU or %MEM), as "parsing \"x\": invalid syntax".
absl::StatusOr<TopUsage> ParseTopRow(const std::vector<std::string_view>& row,
                                     std::string_view fd_count_out);

// The name printed by NamePipeline with every line feed removed.
std::string ParseNameOutput(std::string_view out);

// For a name ending in "+", the full name from /proc/<pid>/status through
// NamePipeline (time-out 5 s) when that prints anything; `name` otherwise. Logs
// ERROR "[sys][postProcessName] exec cmd:<cmd> timeout, killed" or "... failed,
// error:<error>" when the pipeline does not run through.
std::string postProcessName(std::string name, uint32_t pid);

// Runs kTopPipeline (time-out 5 s) and gives up to five entries in top's order.
// Each tried row counts the entries of <root>/proc/<pid>/fd (CountFdEntries); a
// process that has ended meanwhile counts 0, as the listing pipeline prints for it.
// When the directory cannot be listed for another reason, the fall-back is noted
// and FdCountPipeline runs (time-out 5 s). A row whose pid is not decimal, whose
// pipeline fails, or whose numbers do not read is logged and left out, and still
// counts as one of the five tries. Errors: the runner's error for kTopPipeline
// (logged as ERROR "[sys][Top] exec cmd:<cmd> failed, error:<error>").
absl::StatusOr<std::vector<TopUsage>> TopAt(std::string_view root);
// The same on this host.
absl::StatusOr<std::vector<TopUsage>> Top();

}  // namespace host
