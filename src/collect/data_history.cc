#include "collect/data_history.h"

#include <chrono>
#include <thread>

#include "collect/cpu_history.h"
#include "collect/disk_history.h"
#include "collect/if_history.h"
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

void InitDataHistory() {
  std::thread interfaces([] {
    do {
      (void)UpdateIfStats();
    } while (core::SleepFor(std::chrono::seconds(NetHistoryPause())));
  });
  do {
    (void)UpdateCpuStat();
    (void)UpdateDiskStats();
  } while (core::SleepFor(std::chrono::seconds(1)));
  interfaces.join();
}

}  // namespace collect
