#include "collect/data_history.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "collect/cpu_history.h"
#include "collect/disk_history.h"
#include "collect/if_history.h"
#include "collect/process_stat_update.h"
#include "core/clock.h"
#include "core/config.h"

namespace collect {

int64_t NetHistoryPause() {
  std::shared_ptr<core::GlobalConfig> config = core::Config();
  int64_t pause = config->interval.net.Get();
  if (pause <= 0) {
    pause = 60;
    config->interval.net.Set(pause);
  }
  return pause;
}

int64_t AgentHistoryPause() {
  std::shared_ptr<core::GlobalConfig> config = core::Config();
  int64_t pause = config->interval.agent.Get();
  if (pause <= 0) {
    pause = 10;
    config->interval.agent.Set(pause);
  }
  return pause;
}

int64_t WatchedProcessHistoryPause() {
  std::shared_ptr<core::GlobalConfig> config = core::Config();
  int64_t interval = config->transfer.interval.Get();
  if (interval <= 0) {
    interval = 60;
    config->transfer.interval.Set(interval);
  }
  return std::max<int64_t>(interval / 2, 1);
}

void InitDataHistory() {
  std::thread interfaces([] {
    do {
      (void)UpdateIfStats();
    } while (core::SleepFor(std::chrono::seconds(NetHistoryPause())));
  });
  std::thread agent([] {
    do {
      UpdateProcessStat();
    } while (core::SleepFor(std::chrono::seconds(AgentHistoryPause())));
  });
  std::thread watched([] {
    do {
      UpdateCommonProcessStat();
    } while (core::SleepFor(std::chrono::seconds(WatchedProcessHistoryPause())));
  });
  do {
    (void)UpdateCpuStat();
    (void)UpdateDiskStats();
  } while (core::SleepFor(std::chrono::seconds(1)));
  interfaces.join();
  agent.join();
  watched.join();
}

}  // namespace collect
