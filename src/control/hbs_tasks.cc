/*
 * Runs the periodic heartbeat tasks: a kernel-log rule refresh, a version report that ends after
 * three successes, and a liveness signal with a running count. Each task loops on a Ticker or
 * core::SleepFor and returns when a wait is refused. Each round reads the agent ip again, so a
 * changed ip applies at the next call.
 */
#include "control/hbs_tasks.h"

#include <chrono>
#include <string>

#include "control/hbs_client.h"
#include "control/ticker.h"
#include "core/clock.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/klog_conf.h"
#include "core/log.h"
#include "telvanor3.pb.h"

namespace control {
namespace {

constexpr auto kKlogPeriod = std::chrono::seconds(300);
constexpr auto kVersionTick = std::chrono::seconds(1);
constexpr auto kVersionPause = std::chrono::seconds(600);
constexpr int kVersionReports = 3;
// At the default 60 s period, 518400 rounds is 360 days before the count restarts at 1.
constexpr int64_t kAliveCountLimit = 518400;

std::string AgentIp() { return core::Config()->ip.Get(); }

}  // namespace

void UpdateKlogConf() {
  // Cleared first, so readers treat the rules as not ready until a round stores at least one.
  core::SetKlogConfInited(false);
  Ticker ticker(kKlogPeriod);
  int64_t count = 0;
  do {
    telvanor3::KernelLogConfResponse response;
    absl::Status st = MineKernelLogKeywords(AgentIp(), &response);
    ++count;
    if (!st.ok()) {
      ERRORF("[cron][UpdataKlogConf] klog config update failed in count %d: %s", count, st);
      // In a do-while, continue still goes through ticker.Wait(), so a failed round waits a full
      // period before the next try.
      continue;
    }
    const size_t stored = core::KlogConfPointer().UpdateKlogConfCache(response);
    if (stored > 0) {
      DEBUGF("[cron][UpdataKlogConf] %d klog config updated, count:%d\n", stored, count);
      core::SetKlogConfInited(true);
    } else {
      // The second place names the answer that came without rules.
      ERRORF("[cron][UpdataKlogConf] no klog config be found in count %d: %s", count,
             "SessionId " + response.sessionid());
    }
  } while (ticker.Wait());
}

void ReportVersion() {
  Ticker ticker(kVersionTick);
  int successes = 0;
  while (ticker.Wait()) {
    if (!ReportVersion(AgentIp(), core::kVersion).ok()) continue;
    // Each success is followed by a 600 s pause before it counts, so three successes take at least
    // 1800 s. A failure is retried at the next 1 s tick.
    if (!core::SleepFor(kVersionPause)) return;
    if (++successes >= kVersionReports) {
      INFO("[cron][ReportVersion] Report version success");
      return;
    }
  }
}

int64_t NextAliveCount(int64_t count) {
  if (count >= kAliveCountLimit) {
    INFO("[cron][UpdateHeartbeatAlive] Alive count add up for one year,reset aliveCount = 0!");
    count = 0;
  }
  return count + 1;
}

void UpdateHeartbeatAlive() {
  int64_t period = core::Config()->heartbeat.alive_interval;
  if (period <= 0) period = 60;
  const auto pause = std::chrono::seconds(period);
  int64_t count = 0;
  // The first signal is sent only after one full period has passed.
  while (core::SleepFor(pause)) {
    count = NextAliveCount(count);
    telvanor3::HeartbeatAliveResponse response;
    absl::Status st = MineHeartbeatAlive(count, AgentIp(), &response);
    if (!st.ok()) {
      ERRORF("[cron][UpdateHeartbeatAlive] Update heartbeat alive failed in count %d: %s", count,
             st);
      continue;
    }
    INFOF("[cron][UpdateHeartbeatAlive] Count %d alive signal got response, timestamp: %d, "
          "duration:%d\n",
          response.count(), response.timestamp(),
          std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count());
  }
}

}  // namespace control
