/*
 * Counts the distinct thread ids in every /proc/<pid>/task directory and divides the count by
 * pid_max. ForEachNumbered lists numeric directory entries and reports an errno together with the
 * failed call. ProcessPercentThread skips processes that end mid-listing and fails on any other
 * listing error.
 */
#include "host/tasks.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "host/number.h"
#include "host/root.h"

namespace host {
namespace {

// Filters out "." and ".." and every other entry whose name does not start with a digit.
bool StartsWithDigit(const char* name) { return name[0] >= '0' && name[0] <= '9'; }

}  // namespace

int ForEachNumbered(const std::string& dir, const char*& op,
                    absl::FunctionRef<void(const char*)> fn) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    op = "open";
    return errno;
  }
  int err = 0;
  while (true) {
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell them apart: it stays 0 at the end.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      err = errno;  // 0 at the end of the directory
      op = "readdir";
      break;
    }
    if (StartsWithDigit(e->d_name)) fn(e->d_name);
  }
  ::closedir(d);
  return err;
}

bool ProcessVanished(int err) { return err == ENOENT || err == ESRCH; }

absl::StatusOr<Process> ProcessPercentThread(std::string_view root) {
  absl::StatusOr<std::string> pid_max_text =
      core::ToTrimString(HostPath(root, "/proc/sys/kernel/pid_max"));
  if (!pid_max_text.ok()) return pid_max_text.status();
  // A pid_max that is not a positive number is an error rather than an infinite
  // share sent upstream.
  absl::StatusOr<double> pid_max = ParseFloat(*pid_max_text);
  if (!pid_max.ok()) return pid_max.status();
  // The negated comparison also rejects NaN, which a plain `<= 0` test would let through.
  if (!(*pid_max > 0)) {
    return absl::InvalidArgumentError("pid_max is not positive: " + *pid_max_text);
  }

  const std::string proc = HostPath(root, "/proc");
  std::vector<std::string> pids;
  const char* op = "";
  if (int err = ForEachNumbered(proc, op, [&](const char* n) { pids.emplace_back(n); }); err != 0) {
    ERROR("[sys][ProcessPercentThread] read file /proc/ error");
    return core::ErrnoError(op, proc, err);
  }
  std::vector<std::string> tids;
  tids.reserve(pids.size() * 2);
  std::string task_dir;
  for (const std::string& pid : pids) {
    task_dir = proc + "/" + pid + "/task";
    // Tasks listed before a failure of their directory still count: they existed.
    int err = ForEachNumbered(task_dir, op, [&](const char* n) { tids.emplace_back(n); });
    if (err == 0) continue;
    if (ProcessVanished(err)) {
      DEBUGF("[sys][ProcessPercentThread] process %s ended while counted, skipped\n", pid);
      continue;
    }
    ERRORF("[sys][ProcessPercentThread] read file %s error", task_dir);
    return core::ErrnoError(op, task_dir, err);
  }
  // Sorting and removing adjacent duplicates means an id listed more than once is counted once.
  std::sort(tids.begin(), tids.end());
  tids.erase(std::unique(tids.begin(), tids.end()), tids.end());

  Process p;
  p.Count = static_cast<double>(tids.size());
  // Example: 512 task ids with a pid_max of 32768 give 512*100/32768 = 1.5625.
  p.UsedPercent = p.Count * 100 / *pid_max;
  return p;
}

}  // namespace host
