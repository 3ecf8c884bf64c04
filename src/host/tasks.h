// Counts the tasks (threads) of all processes against the kernel's process
// identifier limit, from <root>/proc/<pid>/task and <root>/proc/sys/kernel/pid_max.
// Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"

namespace host {

struct Process {
  double Count = 0;        // distinct task identifiers
  double UsedPercent = 0;  // Count * 100 / pid_max
};

// Counts the distinct task identifiers under <root>/proc/<pid>/task of every
// process. A process that ends while it is counted (ProcessVanished) is left out
// with a DEBUG line. Errors (each also logged where noted): pid_max unreadable (the
// read error) or not a positive number; /proc not listable (ERROR
// "[sys][ProcessPercentThread] read file /proc/ error"); a task directory that
// cannot be listed for another reason (ERROR "[sys][ProcessPercentThread] read
// file <dir> error"). The error texts are "open <dir>: <errno text>" or "readdir
// <dir>: <errno text>".
absl::StatusOr<Process> ProcessPercentThread(std::string_view root);

// Calls fn(name) for each entry of `dir` whose name begins with a digit (the process
// and task directories of /proc). Returns 0, or the errno of the failed opendir or
// readdir; `op` then names the call ("open" or "readdir"). Entries listed before a
// readdir failure have been passed to `fn`.
int ForEachNumbered(const std::string& dir, const char*& op,
                    absl::FunctionRef<void(const char*)> fn);

// True for the errors of listing /proc/<pid>/task when the process has ended:
// ENOENT (its directory is gone) and ESRCH (it ended during the listing).
bool ProcessVanished(int err);

}  // namespace host
