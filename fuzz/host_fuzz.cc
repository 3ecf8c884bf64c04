// Targets for the readers of /proc, /sys and /etc files and of tool output
// (host/ and the process collectors' parsers). Inputs of two parts put the small
// one (a kernel release, interface prefixes, watched names) on the first line.
#include <string>
#include <string_view>
#include <vector>

#include "collect/process_stat_update.h"
#include "collect/process_status.h"
#include "collect/watched.h"
#include "core/clock.h"
#include "fuzz_target.h"
#include "host/diskstats.h"
#include "host/loadavg.h"
#include "host/meminfo.h"
#include "host/mounts.h"
#include "host/net_dev.h"
#include "host/net_sockets.h"
#include "host/open_files.h"
#include "host/proc_stat.h"
#include "host/process.h"
#include "host/ss.h"
#include "host/top.h"

namespace {

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  for (std::string_view piece : fuzz::SplitOn(line, ' ')) {
    if (!piece.empty()) words.emplace_back(piece);
  }
  return words;
}

}  // namespace

// /proc/stat: the CPU lines and the boot time.
AGENT_FUZZ_TARGET(proc_stat) {
  (void)host::ParseProcStat(data);
  (void)host::ParseBootTime(data);
}

AGENT_FUZZ_TARGET(meminfo) { (void)host::ParseMeminfo(data); }

AGENT_FUZZ_TARGET(loadavg) { (void)host::ParseLoadavg(data); }

// First line: the kernel release; the rest: /proc/diskstats.
AGENT_FUZZ_TARGET(diskstats) {
  auto [release, text] = fuzz::SplitFirstLine(data);
  const std::string release_text(release);
  (void)host::GeneKernelVersion(release_text);
  (void)host::ParseDiskStats(text, core::SystemTime{}, release_text);
}

// First line: interface prefixes separated by blanks; the rest: /proc/net/dev.
// The whole input is also read as a speed file.
AGENT_FUZZ_TARGET(net_dev) {
  auto [prefixes, text] = fuzz::SplitFirstLine(data);
  (void)host::ParseNetDev(text, Words(prefixes));
  (void)host::ParseSpeedBits(data);
}

AGENT_FUZZ_TARGET(mounts) { (void)host::ParseMounts(data); }

AGENT_FUZZ_TARGET(file_nr) { (void)host::ParseSysOpenFileStat(data, host::kFirstLineMode); }

AGENT_FUZZ_TARGET(limits_conf) { (void)host::ParseSysOpenFileStat(data, host::kLimitsRuleMode); }

// /proc/<pid>/stat and the run state the process collectors derive from it.
AGENT_FUZZ_TARGET(pid_stat) {
  absl::StatusOr<host::PidStat> stat = host::ParsePidStat(data);
  (void)collect::isKernelProcess(stat);
  (void)collect::processStatus(stat);
}

AGENT_FUZZ_TARGET(pid_cmdline) { (void)host::ParseCmdline(data); }

// The port pipeline's count and the socket-state summary.
AGENT_FUZZ_TARGET(ss) {
  (void)host::ParsePortCount(data);
  (void)host::ParseSocketStatSummary(data);
}

// One of the kernel's socket tables (/proc/net/tcp, tcp6, udp, udp6), read as the
// TCP table and the UDP table of one dump; then the port check and the state summary.
AGENT_FUZZ_TARGET(net_sockets) {
  host::SocketDump dump;
  dump.Tcp = host::ParseProcNetSockets(data);
  dump.Udp = dump.Tcp;
  for (const host::SocketEntry& entry : dump.Tcp) {
    (void)host::SsStateName(entry.State);
    (void)host::CountLocalPort(dump, entry.LocalPort);
  }
  (void)host::TcpStateCounts(dump);
}

// First line: what the descriptor-count pipeline printed; the rest: top's output.
AGENT_FUZZ_TARGET(top) {
  auto [fd_count, out] = fuzz::SplitFirstLine(data);
  for (const std::vector<std::string_view>& row : host::TopRows(out)) {
    (void)host::ParseTopRow(row, fd_count);
  }
  (void)host::ParseNameOutput(data);
}

// First line: watched names separated by blanks (alternately by command name and
// by arguments); the rest: the output of ps aux.
AGENT_FUZZ_TARGET(ps) {
  auto [names, out] = fuzz::SplitFirstLine(data);
  collect::MonitorProcessList watched;
  for (std::string& name : Words(names)) {
    const int32_t type = watched.size() % 2 == 0 ? 1 : 2;
    watched.push_back({std::move(name), type});
  }
  (void)collect::PsPids(out, watched);
  if (!watched.empty()) (void)collect::getProcessBytes(out, watched.front().ProcessName);
}
