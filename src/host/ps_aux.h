// The lines `ps aux` prints, rendered from <root>/proc without running ps, for the
// CPU-table loop that picks watched processes out of them by a substring test on
// the whole line. Pure rendering plus reads under a root; safe for concurrent use.
//
// Line layout (single blanks between the columns; ps pads them with more, which
// the loop's field splitting does not see):
//   header = "USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND"
//   line   = user pid %cpu %mem vsz rss tty stat start time command
//   user    the effective user's name, cut to 7 characters and "+" when longer
//           than 8; the decimal id when the name is unknown
//   %cpu    CPU time over the process's life, in tenths of a percent: "1.5"
//   %mem    VmRSS over MemTotal, in tenths of a percent, at most "99.9"
//   vsz rss VmSize and VmRSS in kB (0 for kernel threads)
//   tty     "pts/N", "ttyN", "ttySN", or "?" without a terminal
//   stat    state letter, then "<" (nice < 0) or "N" (nice > 0), "L" (locked
//           pages), "s" (session leader), "l" (more than one thread), "+"
//           (foreground process group)
//   start   "HH:MM" today, "MonDD" this year, "YYYY" before, local time
//   time    "M:SS" of CPU time
//   command the arguments joined by blanks, control bytes as "?"; "[comm]" when
//           there are none, followed by " <defunct>" for a zombie
//
// Files read: /proc/<pid>/stat, status (Uid, VmSize, VmRSS, VmLck), cmdline;
// /proc/uptime, /proc/stat (btime), /proc/meminfo; <root>/etc/passwd for names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace host {

// What one line is made of.
struct PsProcess {
  int32_t Pid = 0;
  std::string Comm;
  char State = 0;
  int32_t Pgrp = 0;
  int32_t Session = 0;
  int32_t TtyNr = 0;
  int32_t Tpgid = 0;
  int64_t Nice = 0;
  int64_t Threads = 0;
  uint64_t Utime = 0;      // clock ticks
  uint64_t Stime = 0;      // clock ticks
  uint64_t Starttime = 0;  // clock ticks after boot
  uint32_t Uid = 0;        // effective
  uint64_t VmSizeKb = 0;
  uint64_t VmRssKb = 0;
  uint64_t VmLckKb = 0;
  std::string Cmdline;  // the raw cmdline bytes
};

// The host figures every line needs.
struct PsContext {
  int64_t Now = 0;            // Unix seconds
  int64_t BootTime = 0;       // Unix seconds
  double Uptime = 0;          // seconds since boot
  uint64_t MemTotalKb = 0;
  int64_t TicksPerSecond = 100;
  std::map<uint32_t, std::string> UserNames;
};

inline constexpr std::string_view kPsAuxHeader =
    "USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND";

// Fills the stat fields (pid, comm, state, pgrp, session, tty, tpgid, times, nice,
// threads) of `p`. Errors: no "(...)" around the name, too few fields, or a field
// that is not a number.
absl::Status ParsePsStat(std::string_view text, PsProcess& p);
// Fills Uid and the Vm figures from a status text; a missing line leaves 0.
void ParsePsStatus(std::string_view text, PsProcess& p);
// User names by id from a passwd text ("name:x:uid:..."); the first name of an id wins.
std::map<uint32_t, std::string> ParsePasswd(std::string_view text);

// One line, without its line feed.
std::string FormatPsAuxLine(const PsProcess& p, const PsContext& ctx);

// The header and one line per process of <root>/proc, ascending by id, each ended
// by a line feed. A process that ends while it is read is left out. Errors:
// <root>/proc cannot be listed, or /proc/uptime, /proc/stat or /proc/meminfo
// cannot be read.
absl::StatusOr<std::string> PsAuxText(std::string_view root, int64_t now);

}  // namespace host
