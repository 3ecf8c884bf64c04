// The agent's scheduling priority. On Linux the nice value belongs to each thread:
// setpriority on the process id changes the main thread alone, and a thread takes
// the value of the thread that starts it. So every task of the process is set.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "host/number.h"
#include "host/tasks.h"
#include "limits/cgroup.h"

namespace limits {
namespace {

// Listings of /proc/self/task before giving up on threads that keep starting
// threads; the agent starts its workers in a few steps.
constexpr int kMaxListings = 5;

// The task ids in `dir` (entries that are decimal numbers), in ascending order.
absl::StatusOr<std::vector<int>> ListTasks(const std::string& dir) {
  std::vector<int> tids;
  const char* op = "";
  const int err = host::ForEachNumbered(dir, op, [&](const char* name) {
    absl::StatusOr<int64_t> tid = host::ParseInt(name);
    if (tid.ok() && *tid > 0 && *tid <= INT32_MAX) tids.push_back(static_cast<int>(*tid));
  });
  if (err != 0) return core::ErrnoError(op, dir, err);
  std::sort(tids.begin(), tids.end());  // the main thread first, and a stable order
  return tids;
}

}  // namespace

absl::Status SetTaskPriority(int tid, int nice) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) {
    if (errno == ESRCH) return absl::NotFoundError(std::strerror(errno));
    return absl::InternalError(std::strerror(errno));
  }
  return absl::OkStatus();
}

void CGroups::SetPriority(int nice) {
  const std::string dir = UnderRoot("/proc/self/task");
  std::set<int> done;  // tasks already given the value
  absl::Status failed;
  for (int listing = 0; listing < kMaxListings; ++listing) {
    absl::StatusOr<std::vector<int>> tids = ListTasks(dir);
    if (!tids.ok()) {
      failed = tids.status();
      break;
    }
    bool new_task = false;
    for (int tid : *tids) {
      if (!done.insert(tid).second) continue;
      new_task = true;
      absl::Status st = host_.set_priority(tid, nice);
      // A thread that ended since the listing needs no priority.
      if (!st.ok() && !absl::IsNotFound(st) && failed.ok()) failed = st;
    }
    if (!new_task) break;
  }
  if (!failed.ok()) {
    ERRORF("[cgroup][SetPriority] set nice error:%v\n", failed);
    return;
  }
  INFOF("[cgroup][SetPriority] succeed to set nice: %d\n", nice);
}

}  // namespace limits
