/*
 * Builds the table from service short names to ZooKeeper node paths out of the configuration,
 * fills the name container from ZooKeeper once at start-up, then starts a thread that re-reads
 * every name each kRefreshPeriod. The table and that thread live in one process-wide ServiceState
 * guarded by its mutex. ResetNameServiceForTest takes the thread out under the lock, joins it
 * outside, and clears the table and the container so that InitNameService can run again. The first
 * fill retries each name; the refresh reads each name once.
 */
#include "naming/name_service.h"

#include <chrono>
#include <optional>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/clock.h"
#include "core/log.h"

namespace naming {
namespace {

constexpr int kFirstFillAttempts = 3;
constexpr std::chrono::milliseconds kRetryPause(100);
constexpr std::chrono::seconds kRefreshPeriod(300);

// What InitNameService() leaves behind: the table and the refresh task. Never
// destroyed: the task runs until the process ends.
struct ServiceState {
  absl::Mutex mu;
  std::optional<NameTable> table ABSL_GUARDED_BY(mu);  // set once
  std::thread refresh ABSL_GUARDED_BY(mu);
};

ServiceState& Service() {
  // Allocated on the heap and never deleted, so no static destructor runs while the refresh thread
  // may still use it at exit.
  static auto* state = new ServiceState();
  return *state;
}

}  // namespace

NameTable BuildZookeeperName(const core::GlobalConfig& config) {
  NameTable names;
  names[kHeartbeatNs] = config.heartbeat.ns;
  names[kTransferNs] = config.transfer.ns.Get();
  // An empty gray path leaves the key out, so no fetch is ever tried for it.
  if (!config.transfer.gray.empty()) names[kTransferGray] = config.transfer.gray;
  return names;
}

NameTable zookeeperName() {
  ServiceState& state = Service();
  absl::MutexLock lock(&state.mu);
  // A copy taken under the lock; before InitNameService has run this is an empty table.
  return state.table.value_or(NameTable());
}

void InitNameService() {
  std::shared_ptr<core::GlobalConfig> config = core::Config();
  NameTable names = BuildZookeeperName(*config);
  ServiceState& state = Service();
  {
    absl::MutexLock lock(&state.mu);
    // A second start keeps the first table, even if the configuration has changed since.
    if (!state.table) state.table = names;
  }
  // Blocks until every name has been tried, up to kFirstFillAttempts times each, before the
  // refresh thread exists.
  InitNameService(config->zk.Get(), names);
  // The names are captured by value, so refreshes use this start's table and not later
  // configuration; the loop ends when core::SleepFor returns false.
  std::thread refresh([names] {
    while (core::SleepFor(kRefreshPeriod)) {
      // `zk` is read at each run: /debug/zk and a reload take effect here.
      InitListNameService(core::Config()->zk.Get(), names);
    }
  });
  absl::MutexLock lock(&state.mu);
  // Only a second start without a reset between (tests) finds a task here; it is
  // left running on its own.
  if (state.refresh.joinable()) state.refresh.detach();
  state.refresh = std::move(refresh);
}

void ResetNameServiceForTest() {
  ServiceState& state = Service();
  std::thread refresh;
  {
    absl::MutexLock lock(&state.mu);
    refresh = std::move(state.refresh);
    state.table.reset();
  }
  // Joined outside the lock, so zookeeperName callers are not blocked for the rest of the refresh
  // thread's pause.
  if (refresh.joinable()) refresh.join();
  GetNameContainer().ResetForTest();
}

void InitNameService(const std::string& zk_server, const NameTable& name_lst,
                     NameContainer& container) {
  updateNames(container, zk_server, name_lst);
}

void InitListNameService(const std::string& zk_server, const NameTable& name_lst,
                         NameContainer& container) {
  updateListNames(container, zk_server, name_lst);
}

void updateNames(NameContainer& container, const std::string& zk_server,
                 const NameTable& name_lst) {
  for (const auto& [short_name, full_name] : name_lst) {
    absl::Status err;
    for (int attempt = 1; attempt <= kFirstFillAttempts; ++attempt) {
      err = container.FetchZkName(zk_server, short_name, full_name);
      if (err.ok()) break;
      // The pause also follows the last failed attempt, so a name that fails three times costs 300
      // ms before the next name.
      core::SleepFor(kRetryPause);
      ERRORF("[update_names]fetch zkName err,  begin to retry, retry_times:%v, err :%v", attempt,
             err);
    }
    // A name that still fails is only logged; the loop moves on and nothing reports the failure to
    // the caller.
    if (!err.ok()) {
      ERRORF("[update_names]fetch zkName err,  zk_servers:%v, short_name:%v, full_name:%v, err:%v",
             zk_server, short_name, full_name, err);
    }
  }
  DEBUG("[update_names]name container info:", container.Dump());
}

void updateListNames(NameContainer& container, const std::string& zk_server,
                     const NameTable& name_lst) {
  for (const auto& [short_name, full_name] : name_lst) {
    // No retry here; the next refresh period serves as the retry.
    absl::Status err = container.FetchZkListName(zk_server, short_name, full_name);
    if (!err.ok()) {
      ERRORF("[nameservice][updateNames]fetch node name error: %v, zk server: %s, short name: %s",
             err, zk_server, short_name);
    }
  }
  DEBUG("[nameservice][updateNames] name container info:", container.Dump());
}

}  // namespace naming
