// The process reader: the processes of the host and, for one process, its command
// line, creation time, resident memory, CPU use over a window, open descriptors, run
// state and parent, all from <root>/proc. Pure parsers apart from the reads; safe
// for concurrent use (each call owns what it opens).
//
// Files read:
//   /proc/<pid>/cmdline  arguments, each ended by a NUL byte; empty for kernel
//                        threads and zombies
//   /proc/<pid>/stat     pid " (" comm ")" " " state " " ppid ... ; comm may hold
//                        blanks and ")", so the fields after it are counted from
//                        the last ")": field 3 state, 4 ppid, 14 utime, 15 stime,
//                        22 starttime (ticks after boot), 24 rss (pages)
//   /proc/<pid>/fd/      one symbolic link per open descriptor
//   /proc/stat           "btime" N: boot time in Unix seconds
//
// A process that ends while it is read gives an error whose text contains "no such
// file or directory" (IsProcessGone); callers skip that process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "core/clock.h"

namespace host {

// The fields of /proc/<pid>/stat the agent uses.
struct PidStat {
  int32_t Pid = 0;
  std::string Comm;
  char State = 0;  // run-state letter: R, S, D, Z, T, t, X, I, ...
  int32_t Ppid = 0;
  uint64_t Utime = 0;      // clock ticks in user mode
  uint64_t Stime = 0;      // clock ticks in kernel mode
  uint64_t Starttime = 0;  // clock ticks after boot
  int64_t RssPages = 0;

  bool operator==(const PidStat&) const = default;
};

// Clock ticks per second and the page size of this host.
int64_t ClockTicks();
int64_t PageSize();

// Parses one /proc/<pid>/stat text. Errors: no "(...)" around the command name,
// fewer than 24 fields, or a field used that is not a number.
absl::StatusOr<PidStat> ParsePidStat(std::string_view text);

// The arguments of a /proc/<pid>/cmdline text: split at NUL bytes, the empty piece
// after the final NUL dropped. An empty text gives an empty list.
std::vector<std::string> ParseCmdline(std::string_view text);

// The "btime" value of a /proc/stat text. Error: no such line, or not a number.
absl::StatusOr<int64_t> ParseBootTime(std::string_view proc_stat_text);

// Creation time in milliseconds since the epoch: boot time plus the start ticks.
int64_t CreateTimeMs(const PidStat& stat, int64_t boot_time, int64_t ticks_per_second);

// CPU use between two readings `elapsed_seconds` apart, in percent of one processor
// (a process busy on two processors gives 200). 0 when no time has passed or the
// counters went backwards (a reused pid).
double CpuPercent(const PidStat& before, const PidStat& after, int64_t ticks_per_second,
                  double elapsed_seconds);

// Resident memory in bytes, and as a percentage of `mem_total_kb` (0 when that is 0).
int64_t RssBytes(const PidStat& stat, int64_t page_size);
double MemoryPercent(int64_t rss_bytes, uint64_t mem_total_kb);

// True for the error of a process that ended while it was read.
bool IsProcessGone(const absl::Status& status);

// The ids of <root>/proc in ascending order. Error: /proc cannot be listed.
absl::StatusOr<std::vector<int32_t>> ListPids(std::string_view root);

// Readers of one process. Errors: IsProcessGone when it has ended, otherwise
// "<op> <path>: <errno text>" or the parse error.
absl::StatusOr<std::vector<std::string>> ReadCmdline(std::string_view root, int32_t pid);
absl::StatusOr<PidStat> ReadPidStat(std::string_view root, int32_t pid);
// Boot time from <root>/proc/stat, in Unix seconds.
absl::StatusOr<int64_t> BootTime(std::string_view root);
// The entries of <root>/proc/<pid>/fd whose link can be read.
absl::StatusOr<int64_t> NumOpenFiles(std::string_view root, int32_t pid);
// Every entry of <root>/proc/<pid>/fd, "." and ".." included: the count an unsorted
// listing (`ls -f /proc/<pid>/fd/|wc -l`) prints, two more than the open
// descriptors. Errors as for the other readers of one process.
absl::StatusOr<int64_t> CountFdEntries(std::string_view root, int32_t pid);
// Creation time of one process in milliseconds since the epoch.
absl::StatusOr<int64_t> ReadCreateTimeMs(std::string_view root, int32_t pid);
// Resident memory of one process in bytes.
absl::StatusOr<int64_t> ReadRssBytes(std::string_view root, int32_t pid);

// Measures the CPU use of one process over `window`: reads its counters, sleeps
// through the clock seam, reads them again and divides by the time that passed on
// that clock. Errors: the reads', or "measurement interrupted" when the process is
// stopping and the sleep was cut short.
absl::StatusOr<double> MeasureCpuPercent(std::string_view root, int32_t pid, core::Duration window);

}  // namespace host
