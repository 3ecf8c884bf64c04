// Counts the tasks (threads) of all processes against the kernel's process
// identifier limit, from <root>/proc/<pid>/task and <root>/proc/sys/kernel/pid_max.
// Safe for concurrent use.
#pragma once

#include <string_view>

#include "absl/status/statusor.h"

namespace host {

struct Process {
  double Count = 0;        // distinct task identifiers
  double UsedPercent = 0;  // Count * 100 / pid_max
};

// Errors (each also logged where noted): pid_max unreadable (the read error) or not
// a positive number;
// /proc not listable (ERROR "[sys][ProcessPercentThread] read file /proc/ error");
// a task directory not listable, e.g. because its process ended between the two
// listings (ERROR "[sys][ProcessPercentThread] read file %s error").
absl::StatusOr<Process> ProcessPercentThread(std::string_view root);

}  // namespace host
