/*
 * Fills the process CPU table. UpdateCommonProcessStatAt gets the `ps aux` text, rendered natively
 * or from the command, and picks the watched names' pids from it with PsPids. It measures each pid
 * over one second, one after another. UpdateProcessStatAt measures the agent itself and the single
 * updater process that getPidAt finds, falling back to a direct pgrep run.
 */
#include "collect/process_stat_update.h"

#include <unistd.h>

#include <chrono>

#include "core/clock.h"
#include "core/cmd.h"
#include "core/file.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "host/number.h"
#include "host/native_fallback.h"
#include "host/pgrep.h"
#include "host/process.h"
#include "host/ps_aux.h"
#include "host/root.h"

namespace collect {
namespace {

// Used only as the command text in the fall-back note; the pgrep run builds its arguments from
// kUpdaterPattern.
constexpr std::string_view kPgrepCommand = "pgrep -f agent-update/bin/agent-update";

}  // namespace

double GetPIDCPUPercentAt(std::string_view root, int32_t pid) {
  // Non-positive ids and ids with no /proc entry under root are rejected before the one-second
  // measurement.
  if (pid <= 0 || !core::IsExist(host::HostPath(root, "/proc/" + std::to_string(pid)))) {
    ERRORF("[funcs][GetPIDCPUPercent] Get process error: %v \n", "process does not exist");
    return 0;
  }
  absl::StatusOr<double> percent = host::MeasureCpuPercent(root, pid, std::chrono::seconds(1));
  if (!percent.ok()) {
    ERRORF("[funcs][GetPIDCPUPercent] Get process percent error: %v \n", percent.status());
    // Failures read as 0, so a stored 0 does not tell an idle process from a failed measurement.
    return 0;
  }
  return *percent;
}

double GetPIDCPUPercent(int32_t pid) { return GetPIDCPUPercentAt(host::kDefaultRoot, pid); }

absl::StatusOr<int32_t> GetMemUsageAt(std::string_view root, int32_t pid) {
  absl::StatusOr<int64_t> rss = host::ReadRssBytes(root, pid);
  if (!rss.ok()) return rss.status();
  // The shift truncates to whole MiB: 3,670,016 bytes (3.5 MiB) gives 3.
  return static_cast<int32_t>(*rss >> 20);
}

absl::StatusOr<int32_t> GetMemUsage(int32_t pid) { return GetMemUsageAt(host::kDefaultRoot, pid); }

std::vector<std::string_view> getProcessBytes(std::string_view text, std::string_view name) {
  std::vector<std::string_view> lines;
  core::ForEachLine(text, [&](std::string_view line) {
    // A plain substring test: the name may appear anywhere in the line, in any column.
    if (line.find(name) != std::string_view::npos) lines.push_back(line);
    return true;
  });
  return lines;
}

std::vector<int32_t> PsPids(std::string_view ps_out, const MonitorProcessList& watched) {
  std::vector<int32_t> pids;
  for (const MonitorProcess& entry : watched) {
    for (std::string_view line : getProcessBytes(ps_out, entry.ProcessName)) {
      std::vector<std::string_view> fields = core::Fields(line);
      // In `ps aux` lines the pid is the second field.
      if (fields.size() < 4) continue;
      absl::StatusOr<int64_t> pid = host::ParseInt(fields[1]);
      // ParseInt reads 64 bits, so an id outside int32 is turned into an error here and logged
      // like an unparsable one.
      if (pid.ok() && (*pid < INT32_MIN || *pid > INT32_MAX)) {
        pid = absl::InvalidArgumentError("parsing \"" + std::string(fields[1]) +
                                         "\": value out of range");
      }
      if (!pid.ok()) {
        ERROR("[funcs][ProcessMetrics] strconv.Atoi failed:", pid.status());
        continue;
      }
      pids.push_back(static_cast<int32_t>(*pid));
    }
  }
  return pids;
}

void UpdateCommonProcessStatAt(std::string_view root, const MonitorProcessList& watched,
                               ProcessCPUMap& table) {
  absl::StatusOr<std::string> ps = host::PsAuxText(root, core::NowUnix());
  if (!ps.ok()) {
    host::NoteFallback("UpdateCommonProcessStat", ps.status(), "ps aux");
    // getCmdOutBytes logs its own failure, so nothing more is logged before the pass ends.
    ps = core::getCmdOutBytes("ps aux");
    if (!ps.ok()) return;
  }
  // A pid found under two entries is measured twice, and the later value overwrites the earlier.
  for (int32_t pid : PsPids(*ps, watched)) table.Add(pid, GetPIDCPUPercentAt(root, pid));
}

void UpdateCommonProcessStat() {
  UpdateCommonProcessStatAt(host::kDefaultRoot, *MonitorProcesses(), GProcessCPUMap());
}

absl::StatusOr<std::string> ParseUpdaterPid(std::string_view pgrep_out) {
  // Trimming first makes a single id's trailing newline harmless: "123\n" gives "123", while
  // "123\n456\n" gives "multiple process".
  std::string_view out = core::TrimSpace(pgrep_out);
  if (out.empty()) return absl::NotFoundError("process not exist");
  if (out.find('\n') != std::string_view::npos) {
    return absl::FailedPreconditionError("multiple process");
  }
  return std::string(out);
}

absl::StatusOr<std::string> getPidAt(std::string_view root) {
  absl::StatusOr<std::vector<int32_t>> pids = host::FindByFullCommand(root, kUpdaterPattern);
  if (!pids.ok()) {
    host::NoteFallback("getPid", pids.status(), kPgrepCommand);
    // The pipeline's result is returned as it is.
    return getPidByPipeline();
  }
  std::string out;
  // The ids are rebuilt into pgrep-style lines so both paths share ParseUpdaterPid's rules.
  for (int32_t pid : *pids) out += std::to_string(pid) + "\n";
  return ParseUpdaterPid(out);
}

absl::StatusOr<std::string> getPid() { return getPidAt(host::kDefaultRoot); }

absl::StatusOr<std::string> getPidByPipeline() {
  core::CmdResult r =
      core::CmdRunWithTimeout({{"pgrep", "-f", std::string(kUpdaterPattern)}, false},
                              std::chrono::seconds(3), static_cast<int>(core::RandInt(1000)));
  // pgrep exits 1 when nothing matches; whatever it printed is still what counts.
  return ParseUpdaterPid(r.out);
}

void UpdateProcessStatAt(std::string_view root, int32_t own_pid, ProcessCPUMap& table) {
  double own = GetPIDCPUPercentAt(root, own_pid);
  // A negative reading is stored as 0; a failed measurement already gives 0.
  table.Add(own_pid, own < 0 ? 0 : own);
  absl::StatusOr<std::string> updater = getPidAt(root);
  // No updater, or more than one, leaves the updater's entry unchanged.
  if (!updater.ok()) return;
  absl::StatusOr<uint64_t> pid = host::ParseUint(*updater);
  // Text that ParseUint rejects, or a value above INT32_MAX, is dropped before the cast to int32.
  if (!pid.ok() || *pid > INT32_MAX) return;
  const int32_t id = static_cast<int32_t>(*pid);
  table.Add(id, GetPIDCPUPercentAt(root, id));
}

void UpdateProcessStat() {
  UpdateProcessStatAt(host::kDefaultRoot, static_cast<int32_t>(::getpid()), GProcessCPUMap());
}

}  // namespace collect
