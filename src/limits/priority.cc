// The agent's scheduling priority.
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "limits/cgroup.h"

namespace limits {

absl::Status SetProcessPriority(int pid, int nice) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) != 0) {
    return absl::InternalError(std::strerror(errno));
  }
  return absl::OkStatus();
}

void CGroups::SetPriority(int pid, int nice) {
  if (absl::Status st = host_.set_priority(pid, nice); !st.ok()) {
    ERRORF("[cgroup][SetPriority] set nice error:%v\n", st);
    return;
  }
  INFOF("[cgroup][SetPriority] succeed to set nice: %d\n", nice);
}

}  // namespace limits
