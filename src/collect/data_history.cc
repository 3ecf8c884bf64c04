/*
 * Keeps the collectors' histories fresh. Each loop runs its body once before its first pause and
 * repeats while core::SleepFor returns true. The pause helpers read the configuration again on
 * every round, so a changed interval applies from the next pause. The CPU and disk reads run in
 * the calling thread, and the joins wait for the other threads once stopping ends that loop.
 */
#include "collect/data_history.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "collect/cpu_history.h"
#include "collect/disk_history.h"
#include "collect/if_history.h"
#include "collect/kernel_log_follow.h"
#include "collect/process_stat_update.h"
#include "core/clock.h"
#include "core/config.h"

namespace collect {

namespace {

// The value of `key`, after storing `fallback` into it when it is not positive (the
// stored default shows in the configuration view).
int64_t PositiveOrStore(core::Synced<int64_t>& key, int64_t fallback) {
  int64_t value = key.Get();
  // Zero or negative settings are replaced and also written back.
  if (value <= 0) {
    value = fallback;
    key.Set(value);
  }
  return value;
}

}  // namespace

int64_t NetHistoryPause() { return PositiveOrStore(core::Config()->interval.net, 60); }

int64_t AgentHistoryPause() { return PositiveOrStore(core::Config()->interval.agent, 10); }

int64_t WatchedProcessHistoryPause() {
  // Half the transfer interval, but never 0: interval 1 gives 1/2 = 0, raised to 1, and 60 gives
  // 30.
  return std::max<int64_t>(PositiveOrStore(core::Config()->transfer.interval, 60) / 2, 1);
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
  // log.logdir is captured once, at start.
  std::thread kernel_log([dir = core::Config()->log.logdir] { CollectKernelLog(dir); });
  do {
    (void)UpdateCpuStat();
    (void)UpdateDiskStats();
  } while (core::SleepFor(std::chrono::seconds(1)));
  // Reached only after the calling loop has stopped.
  interfaces.join();
  agent.join();
  watched.join();
  kernel_log.join();
}

}  // namespace collect
