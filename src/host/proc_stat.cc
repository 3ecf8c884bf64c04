#include "host/proc_stat.h"

#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "host/number.h"
#include "host/root.h"

namespace host {

CpuUsage ParseCpuFields(const std::vector<std::string_view>& words) {
  CpuUsage u;
  uint64_t* slots[] = {&u.User, &u.Nice,    &u.System, &u.Idle, &u.Iowait,
                       &u.Irq,  &u.SoftIrq, &u.Steal,  &u.Guest};
  for (size_t i = 1; i < words.size(); ++i) {
    absl::StatusOr<uint64_t> n = ParseUint(words[i]);
    if (!n.ok()) {
      WARN("[funcs][parseCpuFields] parse unsigned number failed:", n.status());
      continue;
    }
    // Guest time is already part of user time; counting it again would inflate
    // Total. guest_nice (position 10) is counted as the kernel reports it.
    if (i != 9) u.Total += *n;
    if (i <= 9) *slots[i - 1] = *n;
  }
  return u;
}

ProcStat ParseProcStat(std::string_view text) {
  ProcStat ps;
  core::ForEachLine(text, [&](std::string_view line) {
    // Look at the first word before splitting: the "intr" line alone holds
    // thousands of words that no field needs.
    std::string_view rest = core::TrimSpace(line);
    std::string_view first = rest.substr(0, rest.find_first_of(" \t\r\v\f"));
    if (first.size() >= 3 && first.substr(0, 3) == "cpu") {
      std::vector<std::string_view> words = core::Fields(rest);
      if (words.size() >= 2) ps.Cpus.insert_or_assign(std::string(first), ParseCpuFields(words));
      return true;
    }
    uint64_t* slot = nullptr;
    if (first == "ctxt") {
      slot = &ps.Ctxt;
    } else if (first == "processes") {
      slot = &ps.Processes;
    } else if (first == "procs_running") {
      slot = &ps.ProcsRunning;
    } else if (first == "procs_blocked") {
      slot = &ps.ProcsBlocked;
    }
    if (slot) {
      std::vector<std::string_view> words = core::Fields(rest);
      if (words.size() >= 2) *slot = ParseUint(words[1]).value_or(0);
    }
    return true;
  });
  return ps;
}

absl::StatusOr<ProcStat> CurrentProcStat(std::string_view root) {
  absl::StatusOr<std::string> text = core::ToString(HostPath(root, "/proc/stat"));
  if (!text.ok()) return text.status();
  return ParseProcStat(*text);
}

}  // namespace host
