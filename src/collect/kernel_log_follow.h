// The kernel-log follower task: follows the system log, picks out the kernel's
// lines, matches them against the keyword rules and remembers the firings for the
// kernel-log collector; a position file lets it resume after a restart or a
// rotation without reporting a line twice. Runs on a thread of its own.
#pragma once

#include <functional>
#include <string>

#include "collect/kernel_log.h"
#include "core/file_follower.h"
#include "core/klog_conf.h"

namespace collect {

// The followed file when collector.klogfile is empty.
inline constexpr char kDefaultKlogFile[] = "/var/log/messages";

// What the follower task reads and writes besides the followed file. Borrowed: each
// must outlive the task.
struct KernelLogTask {
  std::string dir;                   // where kernel.record lives
  const core::KlogConfCache* rules;  // the keyword rules
  kernelLogAlarm* alarms;            // where firings are remembered
  std::function<bool()> inited;      // true once the first rules have arrived
};

// Waits until `task.inited()` (looking every 3 s through core::SleepFor; a refused
// sleep, as at the process stop, ends the task), logs INFO
// "[sys][CollectKernelLog] Klog Config init finished,start to collect!", then
// follows `follower`'s file until the follower stops. On every first line after an
// open the skip count is computed again from the position file: lines up to the
// recorded one are skipped, or, when the record is not in the file, every line the
// file holds at that moment (except a file of exactly one line). Each kernel line
// after them is matched and then written to the position file. A follower that
// cannot be set up is logged as ERROR "[sys][CollectKernelLog] Tail file, error:
// %v\n" and ends the task.
void FollowKernelLog(const KernelLogTask& task, core::FileFollower& follower);

// The task as the agent starts it: follows collector.klogfile ("/var/log/messages"
// when empty) with the process-wide rule cache and alarm list, the position file in
// `dir` (log.logdir). Returns when the process stops.
void CollectKernelLog(const std::string& dir);

}  // namespace collect
