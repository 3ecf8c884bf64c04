// The bodies of the two CPU-table loops, and the one-process measurements they and
// the agent's self metrics use: the watched processes' CPU shares (found in the
// lines `ps aux` prints, rendered from /proc), the agent's own share and that of its
// updater process. Called from the history loop tasks; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "collect/process_cpu_table.h"
#include "collect/watched.h"

namespace collect {

// The command line fragment that identifies the agent's updater process.
inline constexpr std::string_view kUpdaterPattern = "agent-update/bin/agent-update";

// CPU use of `pid` over one second (through the clock seam), in percent of one
// processor. On failure logs ERROR "[funcs][GetPIDCPUPercent] Get process error:
// <error> \n" (no such process) or "... Get process percent error: <error> \n" and
// gives 0.
double GetPIDCPUPercentAt(std::string_view root, int32_t pid);
double GetPIDCPUPercent(int32_t pid);

// Resident memory of `pid` in MiB (bytes shifted right by 20), or the reader's error.
absl::StatusOr<int32_t> GetMemUsageAt(std::string_view root, int32_t pid);
absl::StatusOr<int32_t> GetMemUsage(int32_t pid);

// The lines of `text` that contain `name` (every line for an empty name).
std::vector<std::string_view> getProcessBytes(std::string_view text, std::string_view name);

// The process ids to measure for `watched` from a `ps aux` output: for each entry,
// the second field of every line that contains its name, in entry then line order
// (an id may repeat). Lines with fewer than 4 fields are skipped; a second field
// that is not a number is logged as ERROR "[funcs][ProcessMetrics] strconv.Atoi
// failed: <error>" and skipped.
std::vector<int32_t> PsPids(std::string_view ps_out, const MonitorProcessList& watched);

// Renders the `ps aux` lines natively (host::PsAuxText under `root`); when /proc
// cannot be read, notes the fall-back and runs "ps aux" with getCmdOutBytes (which
// logs its own failures; the pass then ends). Stores GetPIDCPUPercentAt of every id of PsPids into `table`, one
// measurement after another.
void UpdateCommonProcessStatAt(std::string_view root, const MonitorProcessList& watched,
                               ProcessCPUMap& table);
// The same for the current watched list, on the host, into GProcessCPUMap.
void UpdateCommonProcessStat();

// The updater's process id as text from a list of ids, one per line as pgrep prints
// them (white space around trimmed). Errors: "process not exist" for no id,
// "multiple process" for more than one line.
absl::StatusOr<std::string> ParseUpdaterPid(std::string_view pgrep_out);

// The updater's process id as text: the processes under <root>/proc whose command
// line holds kUpdaterPattern (host::FindByFullCommand), read as by ParseUpdaterPid.
// When /proc cannot be read, the fall-back is noted and getPidByPipeline runs.
absl::StatusOr<std::string> getPidAt(std::string_view root);
// The same on this host.
absl::StatusOr<std::string> getPid();
// The same from "pgrep -f agent-update/bin/agent-update" run directly (no shell; a
// failed run counts as no output).
absl::StatusOr<std::string> getPidByPipeline();

// Stores the agent's own CPU share (a negative reading as 0), then, when exactly one
// updater process is found under `root` (getPidAt) and its id is decimal, the
// updater's share under its id.
void UpdateProcessStatAt(std::string_view root, int32_t own_pid, ProcessCPUMap& table);
void UpdateProcessStat();

}  // namespace collect
