// The run-state collector of group 1: how many processes are running (R), in
// uninterruptible sleep (D), sleeping (S) and zombies (Z). Kernel threads are left
// out. Runs in the task of group 1.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "collect/collector.h"
#include "host/process.h"

namespace collect {

// True for a kernel thread: its parent is kthreadd (pid 2). A process whose stat
// cannot be read is not one.
bool isKernelProcess(const absl::StatusOr<host::PidStat>& stat);

// The run-state letter of a process, or the read error.
absl::StatusOr<std::string> processStatus(const absl::StatusOr<host::PidStat>& stat);

// sys.host.process.count.status.{r,d,s,z} counted over <root>/proc (0 for a letter
// not seen; other letters are counted and not sent). An empty list when /proc
// cannot be listed (logged at ERROR "[ProcessStatus] get all process info failed,
// err: <error>").
Samples ProcessStatusAt(std::string_view root);
Samples ProcessStatus();

}  // namespace collect
