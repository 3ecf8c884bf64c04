#include "naming/name_service.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/log.h"

namespace naming {
namespace {

constexpr int kFirstFillAttempts = 3;
constexpr std::chrono::milliseconds kRetryPause(100);
constexpr std::chrono::seconds kRefreshPeriod(300);

std::mutex table_mu;
NameTable* table = nullptr;  // guarded by table_mu; set once, never freed

}  // namespace

NameTable BuildZookeeperName(const core::GlobalConfig& config) {
  NameTable names;
  names[kHeartbeatNs] = config.heartbeat.ns;
  names[kTransferNs] = config.transfer.ns.Get();
  if (!config.transfer.gray.empty()) names[kTransferGray] = config.transfer.gray;
  return names;
}

NameTable zookeeperName() {
  std::lock_guard lock(table_mu);
  return table ? *table : NameTable();
}

void InitNameService() {
  std::shared_ptr<core::GlobalConfig> config = core::Config();
  NameTable names = BuildZookeeperName(*config);
  {
    std::lock_guard lock(table_mu);
    if (table == nullptr) table = new NameTable(names);
  }
  InitNameService(config->zk.Get(), names);
  std::thread([names] {
    while (core::SleepFor(kRefreshPeriod)) {
      // `zk` is read at each run: /debug/zk and a reload take effect here.
      InitListNameService(core::Config()->zk.Get(), names);
    }
  }).detach();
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
      core::SleepFor(kRetryPause);
      ERRORF("[update_names]fetch zkName err,  begin to retry, retry_times:%v, err :%v", attempt,
             err);
    }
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
    absl::Status err = container.FetchZkListName(zk_server, short_name, full_name);
    if (!err.ok()) {
      ERRORF("[nameservice][updateNames]fetch node name error: %v, zk server: %s, short name: %s",
             err, zk_server, short_name);
    }
  }
  DEBUG("[nameservice][updateNames] name container info:", container.Dump());
}

}  // namespace naming
