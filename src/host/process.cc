/*
 * Reads per-process figures from /proc under a root (the stat line, the argument list, the
 * descriptor directory, boot time) and derives creation time, CPU percentage, resident bytes and
 * memory percentage from them. Readers build paths with PidPath and read small files through
 * ReadProcFile, which turns a vanished process into a NotFound status carrying kGoneText that
 * IsProcessGone finds by message. The arithmetic lives in pure functions taking parsed values, so
 * it runs without a live /proc. MeasureCpuPercent needs two ReadPidStat calls with a sleep between
 * them.
 */
#include "host/process.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "core/file.h"
#include "core/text.h"
#include "host/number.h"
#include "host/root.h"
#include "host/tasks.h"

namespace host {
namespace {

// IsProcessGone looks for this text in any status message, so an error built elsewhere with the
// same words also reads as gone.
constexpr std::string_view kGoneText = "no such file or directory";

// Pid 42 with file "fd" appends "42/fd" to the root's /proc/ path; an empty file gives the process
// directory itself.
std::string PidPath(std::string_view root, int32_t pid, std::string_view file) {
  std::string path = HostPath(root, "/proc/");
  path += std::to_string(pid);
  if (!file.empty()) {
    path += '/';
    path += file;
  }
  return path;
}

// The error of a failed call on `path`. A process directory that is gone (ENOENT),
// or a process that ended during the call (ESRCH), reads the same way, so callers
// test one text whatever the moment the process ended.
absl::Status PathError(std::string_view op, const std::string& path, int err) {
  if (ProcessVanished(err)) {
    return absl::NotFoundError(std::string(op) + " " + path + ": " + std::string(kGoneText));
  }
  return core::ErrnoError(op, path, err);
}

// The whole of a small /proc file. A file that is gone went with its process.
absl::StatusOr<std::string> ReadProcFile(const std::string& path) {
  absl::StatusOr<std::string> text = core::ToString(path);
  // A read error on a file that still exists is returned as it is; only a file that has gone is
  // reported as a gone process.
  if (text.ok() || core::IsExist(path)) return text;
  return PathError("open", path, ENOENT);
}

bool AllDigits(const char* s) {
  // An empty name is not an id, and names such as "self" fail the digit test.
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

}  // namespace

int64_t ClockTicks() {
  static const int64_t ticks = [] {
    // sysconf gives -1 on failure; the fallback is 100 ticks per second, and the static keeps the
    // first answer for every later call.
    long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<int64_t>(t) : int64_t{100};
  }();
  return ticks;
}

int64_t PageSize() {
  static const int64_t size = [] {
    long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<int64_t>(s) : int64_t{4096};
  }();
  return size;
}

absl::StatusOr<PidStat> ParsePidStat(std::string_view text) {
  size_t open = text.find('(');
  // The command name may hold spaces or ")", so the last ")" ends it: "12 (a) b) S 1 ..." gives
  // Comm "a) b".
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return absl::InvalidArgumentError("stat: no command name in parentheses");
  }
  PidStat s;
  absl::StatusOr<int64_t> pid = ParseInt(core::TrimSpace(text.substr(0, open)));
  if (!pid.ok()) return pid.status();
  s.Pid = static_cast<int32_t>(*pid);
  s.Comm = std::string(text.substr(open + 1, close - open - 1));
  // rest[0] is field 3 (state); field N is rest[N - 3].
  std::vector<std::string_view> rest = core::Fields(text.substr(close + 1));
  // Pid and command name are fields 1 and 2, so 22 words after ")" means fields 3 to 24 are
  // present.
  if (rest.size() < 22) {
    return absl::InvalidArgumentError("stat: " + std::to_string(rest.size() + 2) +
                                      " fields, want at least 24");
  }
  if (rest[0].size() != 1) return absl::InvalidArgumentError("stat: bad state " + std::string(rest[0]));
  s.State = rest[0][0];
  absl::StatusOr<int64_t> ppid = ParseInt(rest[1]);
  // Field N sits at rest[N - 3]: ppid (4) is rest[1], utime (14) rest[11], stime (15) rest[12],
  // starttime (22) rest[19], rss (24) rest[21].
  absl::StatusOr<uint64_t> utime = ParseUint(rest[11]);
  absl::StatusOr<uint64_t> stime = ParseUint(rest[12]);
  absl::StatusOr<uint64_t> start = ParseUint(rest[19]);
  absl::StatusOr<int64_t> rss = ParseInt(rest[21]);
  // All five fields are parsed first; the first failure in field order is returned.
  for (const absl::Status* st :
       {&ppid.status(), &utime.status(), &stime.status(), &start.status(), &rss.status()}) {
    if (!st->ok()) return *st;
  }
  s.Ppid = static_cast<int32_t>(*ppid);
  s.Utime = *utime;
  s.Stime = *stime;
  s.Starttime = *start;
  s.RssPages = *rss;
  return s;
}

std::vector<std::string> ParseCmdline(std::string_view text) {
  std::vector<std::string> args;
  if (text.empty()) return args;
  // Only the final NUL is dropped, so "ls\0-l\0" splits into "ls" and "-l".
  if (text.back() == '\0') text.remove_suffix(1);
  for (std::string_view piece : core::Split(text, '\0')) args.emplace_back(piece);
  return args;
}

absl::StatusOr<int64_t> ParseBootTime(std::string_view proc_stat_text) {
  absl::StatusOr<int64_t> found = absl::NotFoundError("stat: no btime line");
  core::ForEachLine(proc_stat_text, [&](std::string_view line) {
    std::vector<std::string_view> words = core::Fields(line);
    if (words.size() != 2 || words[0] != "btime") return true;
    // A btime line whose number does not parse returns that parse error, not the "no btime line"
    // error.
    found = ParseInt(words[1]);
    return false;
  });
  return found;
}

int64_t CreateTimeMs(const PidStat& stat, int64_t boot_time, int64_t ticks_per_second) {
  // Starttime counts ticks since boot: 250 ticks at 100 per second gives 250 * 1000 / 100 = 2500
  // ms after boot; multiplying before dividing keeps millisecond precision.
  return boot_time * 1000 + static_cast<int64_t>(stat.Starttime * 1000 /
                                                 static_cast<uint64_t>(ticks_per_second));
}

double CpuPercent(const PidStat& before, const PidStat& after, int64_t ticks_per_second,
                  double elapsed_seconds) {
  const uint64_t t0 = before.Utime + before.Stime;
  const uint64_t t1 = after.Utime + after.Stime;
  // A zero, negative or NaN elapsed time, counters that went down, or a bad tick rate all give 0.
  if (!(elapsed_seconds > 0) || t1 < t0 || ticks_per_second <= 0) return 0;
  const double busy = static_cast<double>(t1 - t0) / static_cast<double>(ticks_per_second);
  // 50 ticks over 1 s at 100 ticks per second is 0.5 s busy, or 50; a process with several busy
  // threads can exceed 100.
  return busy / elapsed_seconds * 100;
}

int64_t RssBytes(const PidStat& stat, int64_t page_size) { return stat.RssPages * page_size; }

double MemoryPercent(int64_t rss_bytes, uint64_t mem_total_kb) {
  if (mem_total_kb == 0) return 0;
  // mem_total_kb is in KiB, so it is multiplied by 1024 to compare with bytes.
  return 100 * static_cast<double>(rss_bytes) / (static_cast<double>(mem_total_kb) * 1024);
}

bool IsProcessGone(const absl::Status& status) {
  const absl::string_view msg = status.message();
  return std::string_view(msg.data(), msg.size()).find(kGoneText) != std::string_view::npos;
}

absl::StatusOr<std::vector<int32_t>> ListPids(std::string_view root) {
  const std::string proc = HostPath(root, "/proc");
  std::vector<int32_t> pids;
  const char* op = "";
  int err = ForEachNumbered(proc, op, [&](const char* name) {
    // Entries such as "self" or "sys" are skipped, and ids above INT32_MAX are dropped rather than
    // wrapped.
    if (!AllDigits(name)) return;
    if (absl::StatusOr<int64_t> pid = ParseInt(name); pid.ok() && *pid <= INT32_MAX) {
      pids.push_back(static_cast<int32_t>(*pid));
    }
  });
  if (err != 0) return core::ErrnoError(op, proc, err);
  // /proc lists in ascending order already; other trees (fixtures) are put in it.
  std::sort(pids.begin(), pids.end());
  return pids;
}

absl::StatusOr<std::vector<std::string>> ReadCmdline(std::string_view root, int32_t pid) {
  absl::StatusOr<std::string> text = ReadProcFile(PidPath(root, pid, "cmdline"));
  if (!text.ok()) return text.status();
  return ParseCmdline(*text);
}

absl::StatusOr<PidStat> ReadPidStat(std::string_view root, int32_t pid) {
  absl::StatusOr<std::string> text = ReadProcFile(PidPath(root, pid, "stat"));
  if (!text.ok()) return text.status();
  return ParsePidStat(*text);
}

absl::StatusOr<int64_t> BootTime(std::string_view root) {
  absl::StatusOr<std::string> text = core::ToString(HostPath(root, "/proc/stat"));
  if (!text.ok()) return text.status();
  return ParseBootTime(*text);
}

absl::StatusOr<int64_t> NumOpenFiles(std::string_view root, int32_t pid) {
  const std::string dir = PidPath(root, pid, "fd");
  DIR* d = ::opendir(dir.c_str());
  if (!d) return PathError("open", dir, errno);
  int64_t count = 0;
  // The link target is never read, so a target cut short by this buffer still counts.
  char target[512];
  int err = 0;
  while (true) {
    // errno is cleared so the end of the directory (null with errno 0) is told apart from a read
    // error.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // A descriptor closed since the listing, or an entry that is no link, is not
    // an open file.
    if (::readlinkat(::dirfd(d), e->d_name, target, sizeof target) >= 0) ++count;
  }
  ::closedir(d);
  // The directory is closed before any error is returned.
  if (err != 0) return PathError("readdir", dir, err);
  return count;
}

absl::StatusOr<int64_t> CountFdEntries(std::string_view root, int32_t pid) {
  const std::string dir = PidPath(root, pid, "fd");
  DIR* d = ::opendir(dir.c_str());
  if (!d) return PathError("open", dir, errno);
  int64_t count = 0;
  int err = 0;
  while (true) {
    errno = 0;
    // Every entry counts here, "." and ".." included, and no link is resolved.
    if (::readdir(d) == nullptr) {
      err = errno;
      break;
    }
    ++count;
  }
  ::closedir(d);
  if (err != 0) return PathError("readdir", dir, err);
  return count;
}

absl::StatusOr<int64_t> ReadCreateTimeMs(std::string_view root, int32_t pid) {
  absl::StatusOr<PidStat> stat = ReadPidStat(root, pid);
  if (!stat.ok()) return stat.status();
  // Two reads are needed, the process's stat and then /proc/stat, and a failure of either is
  // returned.
  absl::StatusOr<int64_t> boot = BootTime(root);
  if (!boot.ok()) return boot.status();
  return CreateTimeMs(*stat, *boot, ClockTicks());
}

absl::StatusOr<int64_t> ReadRssBytes(std::string_view root, int32_t pid) {
  absl::StatusOr<PidStat> stat = ReadPidStat(root, pid);
  if (!stat.ok()) return stat.status();
  return RssBytes(*stat, PageSize());
}

absl::StatusOr<double> MeasureCpuPercent(std::string_view root, int32_t pid,
                                         core::Duration window) {
  absl::StatusOr<PidStat> before = ReadPidStat(root, pid);
  if (!before.ok()) return before.status();
  const core::SystemTime t0 = core::Now();
  // An interrupted sleep ends the measurement before the second read.
  if (!core::SleepFor(window)) return absl::CancelledError("measurement interrupted");
  absl::StatusOr<PidStat> after = ReadPidStat(root, pid);
  if (!after.ok()) return after.status();
  // Elapsed wall time runs from just after the first read to just after the second, so it covers
  // the sleep and the second read.
  const double elapsed = std::chrono::duration<double>(core::Now() - t0).count();
  return CpuPercent(*before, *after, ClockTicks(), elapsed);
}

}  // namespace host
