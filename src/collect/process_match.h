// Matching the host's processes against one watched entry: type 1 by the command
// name (the last path element of the first argument, compared whole), type 2 by the
// arguments after the first (joined with blanks, searched for the name). Used by
// the watched-process collector in its task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "collect/watched.h"

namespace collect {

// One listed process of a pass. Its command line is read on first need and kept for
// the rest of the pass, so that several watched entries cost one read per process.
struct PassProcess {
  int32_t Pid = 0;
  std::optional<absl::StatusOr<std::vector<std::string>>> Cmdline;
};

std::vector<PassProcess> PassProcesses(const std::vector<int32_t>& pids);

// The last path element of `path` as a file-path base: trailing "/" dropped, the
// text after the last "/"; "/" for a path of slashes only, "." for an empty one.
std::string_view PathBase(std::string_view path);

// The arguments a command line is matched on: a single argument that holds blanks
// (a process that rewrote its arguments into one text) is split at single blanks.
std::vector<std::string> MatchArgs(std::vector<std::string> cmdline);

// True when `args` (after MatchArgs, not empty) match `entry`. Logs the DEBUG
// target lines.
bool MatchesEntry(const MonitorProcess& entry, const std::vector<std::string>& args);

// The ids of the processes of `processes` that match `entry`, in list order, reading
// command lines under `root`. A process that ended meanwhile is logged as ERROR
// "[funcs][getInfoByProcName] failed: <error>\n" and skipped; a process with an
// empty command line (kernel threads, zombies) is skipped. Error: any other read
// error, which ends the search.
absl::StatusOr<std::vector<int32_t>> getInfoByProcName(std::string_view root,
                                                       const MonitorProcess& entry,
                                                       std::vector<PassProcess>& processes);

}  // namespace collect
