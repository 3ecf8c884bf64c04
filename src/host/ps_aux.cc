/*
 * Renders `ps aux` text from files under a root. PsAuxText reads the host-wide figures once into a
 * PsContext. For each listed pid it reads stat, status and cmdline, fills a PsProcess through
 * ParsePsStat and ParsePsStatus, and turns it into one line with FormatPsAuxLine. Only PsAuxText
 * touches files. Percentages stay whole tenths in unsigned integers until Tenths prints them.
 */
#include "host/ps_aux.h"

#include <time.h>

#include <cmath>

#include "core/file.h"
#include "core/format.h"
#include "core/text.h"
#include "host/meminfo.h"
#include "host/number.h"
#include "host/process.h"
#include "host/root.h"

namespace host {
namespace {

// Parses as a signed 64-bit value, then converts to T with static_cast; `out` keeps its old value
// when parsing fails.
template <typename T>
absl::Status ReadNumber(std::string_view word, T& out) {
  absl::StatusOr<int64_t> n = ParseInt(word);
  if (!n.ok()) return n.status();
  out = static_cast<T>(*n);
  return absl::OkStatus();
}

// Tenths as ps prints them: "0.0" to "99.9", whole numbers from 100.0 on.
std::string Tenths(uint64_t tenths) {
  // Example: 15 prints "1.5", 999 prints "99.9", and 1000 prints "100" with the fraction dropped.
  if (tenths > 999) return std::to_string(tenths / 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string TtyName(int32_t tty_nr) {
  // The major is bits 8 to 19, and the minor is bits 0 to 7 joined with bits 20 to 31. For
  // example, 34817 (0x8801) gives major 136 and minor 1, which prints "pts/1".
  const uint32_t nr = static_cast<uint32_t>(tty_nr);
  const uint32_t major = (nr >> 8) & 0xfff;
  const uint32_t minor = (nr & 0xff) | ((nr >> 12) & 0xfff00);
  if (nr == 0) return "?";
  if (major >= 136 && major <= 143) return "pts/" + std::to_string((major - 136) * 256 + minor);
  if (major == 4 && minor < 64) return "tty" + std::to_string(minor);
  if (major == 4) return "ttyS" + std::to_string(minor - 64);
  if (major == 5 && minor == 1) return "console";
  return "?";
}

// The format follows the local calendar fields of start and now. The year test runs last, so it
// overrides the day test, and a process from the same day of another year prints its year.
std::string StartText(int64_t start, int64_t now) {
  const time_t t = static_cast<time_t>(start);
  const time_t n = static_cast<time_t>(now);
  struct tm started{}, today{};
  ::localtime_r(&t, &started);
  ::localtime_r(&n, &today);
  const char* fmt = "%H:%M";
  if (today.tm_yday != started.tm_yday) fmt = "%b%d";
  if (today.tm_year != started.tm_year) fmt = "%Y";
  char buf[32];
  const size_t len = ::strftime(buf, sizeof buf, fmt, &started);
  return std::string(buf, len);
}

std::string CommandText(const PsProcess& p) {
  std::string_view raw = p.Cmdline;
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  if (raw.empty()) {
    std::string name = "[" + p.Comm + "]";
    if (p.State == 'Z') name += " <defunct>";
    return name;
  }
  std::string text(raw);
  for (char& c : text) {
    if (c == '\0' || c == '\n') {
      c = ' ';
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  return text;
}

}  // namespace

absl::Status ParsePsStat(std::string_view text, PsProcess& p) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return absl::InvalidArgumentError("stat: no command name in parentheses");
  }
  // The pid is the text before the first "(" and the name runs to the last ")", so a name that
  // contains ")" stays whole.
  if (absl::Status s = ReadNumber(core::TrimSpace(text.substr(0, open)), p.Pid); !s.ok()) return s;
  p.Comm = std::string(text.substr(open + 1, close - open - 1));
  // rest[0] is field 3 (state); field N is rest[N - 3].
  std::vector<std::string_view> rest = core::Fields(text.substr(close + 1));
  // Twenty fields after the name are required because the furthest field read, starttime, is
  // rest[19].
  if (rest.size() < 20 || rest[0].size() != 1) {
    return absl::InvalidArgumentError("stat: too few fields");
  }
  p.State = rest[0][0];
  // Every ReadNumber in the list runs before any status is checked. Fields on both sides of a bad
  // one are therefore still written, and the first error in list order is returned. The indices
  // are stat fields 5, 6, 7, 8, 14, 15, 19, 20 and 22.
  for (absl::Status s : {ReadNumber(rest[2], p.Pgrp), ReadNumber(rest[3], p.Session),
                         ReadNumber(rest[4], p.TtyNr), ReadNumber(rest[5], p.Tpgid),
                         ReadNumber(rest[11], p.Utime), ReadNumber(rest[12], p.Stime),
                         ReadNumber(rest[16], p.Nice), ReadNumber(rest[17], p.Threads),
                         ReadNumber(rest[19], p.Starttime)}) {
    if (!s.ok()) return s;
  }
  return absl::OkStatus();
}

void ParsePsStatus(std::string_view text, PsProcess& p) {
  core::ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> words = core::Fields(line);
    if (words.size() < 2) return true;
    uint64_t* kb = nullptr;
    // A Uid line lists several ids, and words[2] is the second of them, the effective id.
    if (words[0] == "Uid:" && words.size() >= 3) {
      if (absl::StatusOr<uint64_t> n = ParseUint(words[2]); n.ok()) p.Uid = static_cast<uint32_t>(*n);
    } else if (words[0] == "VmSize:") {
      kb = &p.VmSizeKb;
    } else if (words[0] == "VmRSS:") {
      kb = &p.VmRssKb;
    } else if (words[0] == "VmLck:") {
      kb = &p.VmLckKb;
    }
    if (kb != nullptr) {
      // A value that is not a number leaves the field unchanged; the trailing "kB" word is
      // ignored.
      if (absl::StatusOr<uint64_t> n = ParseUint(words[1]); n.ok()) *kb = *n;
    }
    return true;
  });
}

std::map<uint32_t, std::string> ParsePasswd(std::string_view text) {
  std::map<uint32_t, std::string> names;
  core::ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> parts = core::Split(line, ':');
    // Lines with fewer than three colon-separated parts or an empty name are skipped. emplace
    // keeps the first name seen for a uid.
    if (parts.size() < 3 || parts[0].empty()) return true;
    if (absl::StatusOr<uint64_t> uid = ParseUint(parts[2]); uid.ok() && *uid <= UINT32_MAX) {
      names.emplace(static_cast<uint32_t>(*uid), std::string(parts[0]));
    }
    return true;
  });
  return names;
}

std::string FormatPsAuxLine(const PsProcess& p, const PsContext& ctx) {
  // A non-positive tick rate falls back to 100 so the divisions below never divide by zero.
  const uint64_t hz = static_cast<uint64_t>(ctx.TicksPerSecond > 0 ? ctx.TicksPerSecond : 100);
  std::string user;
  if (auto it = ctx.UserNames.find(p.Uid); it != ctx.UserNames.end()) {
    // "postgresql" shows as "postgre+", while a name of exactly 8 characters stays whole.
    user = it->second.size() > 8 ? it->second.substr(0, 7) + "+" : it->second;
  } else {
    user = std::to_string(p.Uid);
  }
  const uint64_t ticks = p.Utime + p.Stime;
  const uint64_t up = static_cast<uint64_t>(ctx.Uptime > 0 ? std::floor(ctx.Uptime) : 0);
  // Start and life are whole seconds. Life is 0 for a process started within the current second,
  // and %CPU then prints "0.0" instead of dividing by zero.
  const uint64_t since_boot = p.Starttime / hz;
  const uint64_t life = up > since_boot ? up - since_boot : 0;
  // For example, 300 ticks at 100 Hz over a life of 20 s give 300*1000/100/20 = 150, printed
  // "15.0". Likewise 204800 kB of 2048000 kB gives 100, printed "10.0".
  const uint64_t pcpu = life > 0 ? ticks * 1000 / hz / life : 0;
  uint64_t pmem = ctx.MemTotalKb > 0 ? p.VmRssKb * 1000 / ctx.MemTotalKb : 0;
  if (pmem > 999) pmem = 999;

  std::string stat(1, p.State);
  if (p.Nice < 0) stat += '<';
  if (p.Nice > 0) stat += 'N';
  if (p.VmLckKb > 0) stat += 'L';
  if (p.Session == p.Pid) stat += 's';
  if (p.Threads > 1) stat += 'l';
  if (p.Pgrp == p.Tpgid) stat += '+';

  // Example: 12500 ticks at 100 Hz print "2:05".
  const uint64_t cpu_seconds = ticks / hz;
  return core::Sprintf("%s %d %s %s %d %d %s %s %s %d:%02d %s", user, p.Pid, Tenths(pcpu),
                       Tenths(pmem), p.VmSizeKb, p.VmRssKb, TtyName(p.TtyNr), stat,
                       StartText(ctx.BootTime + static_cast<int64_t>(since_boot), ctx.Now),
                       cpu_seconds / 60, cpu_seconds % 60, CommandText(p));
}

// A failure to read the boot time, uptime or memory total aborts the whole text, whereas a failure
// for one process only drops its line.
absl::StatusOr<std::string> PsAuxText(std::string_view root, int64_t now) {
  PsContext ctx;
  ctx.Now = now;
  ctx.TicksPerSecond = ClockTicks();
  absl::StatusOr<int64_t> boot = BootTime(root);
  if (!boot.ok()) return boot.status();
  ctx.BootTime = *boot;
  absl::StatusOr<std::string> uptime = core::ToString(HostPath(root, "/proc/uptime"));
  if (!uptime.ok()) return uptime.status();
  std::vector<std::string_view> up = core::Fields(*uptime);
  absl::StatusOr<double> up_seconds =
      up.empty() ? absl::StatusOr<double>(absl::InvalidArgumentError("uptime: empty"))
                 : ParseFloat(up[0]);
  if (!up_seconds.ok()) return up_seconds.status();
  ctx.Uptime = *up_seconds;
  absl::StatusOr<Mem> mem = MemInfo(root);
  if (!mem.ok()) return mem.status();
  ctx.MemTotalKb = mem->MemTotal;
  // Without a passwd file every user shows as its id.
  ctx.UserNames = ParsePasswd(core::ToString(HostPath(root, "/etc/passwd")).value_or(""));

  absl::StatusOr<std::vector<int32_t>> pids = ListPids(root);
  if (!pids.ok()) return pids.status();
  std::string text(kPsAuxHeader);
  text += '\n';
  for (int32_t pid : *pids) {
    const std::string dir = HostPath(root, "/proc/" + std::to_string(pid) + "/");
    absl::StatusOr<std::string> stat = core::ToString(dir + "stat");
    absl::StatusOr<std::string> status = core::ToString(dir + "status");
    absl::StatusOr<std::string> cmdline = core::ToString(dir + "cmdline");
    // A process that ended since the listing takes its files with it.
    if (!stat.ok() || !status.ok() || !cmdline.ok()) continue;
    PsProcess p;
    if (!ParsePsStat(*stat, p).ok()) continue;
    ParsePsStatus(*status, p);
    p.Cmdline = std::move(*cmdline);
    text += FormatPsAuxLine(p, ctx);
    text += '\n';
  }
  return text;
}

}  // namespace host
