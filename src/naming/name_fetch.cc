// The fills of the name container from ZooKeeper, and the per-service chains of
// watches that keep a service fresh between the periodic re-reads.
#include <utility>

#include "core/log.h"
#include "naming/name_container.h"
#include "naming/name_watch.h"
#include "naming/zk_conn.h"

namespace naming {
namespace {

// The children of one service node, decoded: instance paths and records in the
// server's order.
struct Instances {
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<const NameNodeContent>> records;
};

// Reads and decodes each child of `full_name`, logging and skipping those that
// fail; `watched` picks the log texts of the watched read or of the plain one.
Instances ReadInstances(ZkConn& conn, const std::string& full_name,
                        const std::vector<std::string>& children, bool watched) {
  Instances out;
  for (const std::string& child : children) {
    std::string path = full_name + "/" + child;
    absl::StatusOr<std::string> data = conn.GetNode(path);
    if (!data.ok()) {
      if (watched) {
        ERROR("get child data err", data.status(), path);
      } else {
        ERRORF("[name_container][FetchZkName] get child data error, fullNode=%s, err=%v", path,
               data.status());
      }
      continue;
    }
    absl::StatusOr<std::shared_ptr<const NameNodeContent>> node = DecodeNameNode(*data);
    if (!node.ok()) {
      if (watched) {
        ERROR("parse name node content error", path, node.status());
      } else {
        ERRORF("[name_container][FetchZkName] parse name node content error, fullNode=%s, err=%v",
               path, node.status());
      }
      continue;
    }
    out.paths.push_back(std::move(path));
    out.records.push_back(*std::move(node));
  }
  return out;
}

}  // namespace

NameContainer::NameContainer() = default;

NameContainer::~NameContainer() { EndWatchChains(); }

void NameContainer::EndWatchChains() {
  std::vector<std::unique_ptr<WatchChain>> chains;
  {
    absl::MutexLock lock(&chains_mu_);
    closing_ = true;
    for (auto& chain : chains_) chain->Stop();
    chains.swap(chains_);
  }
  // Waits for each chain's task, outside the lock: one may be in the middle of a
  // ZooKeeper read.
  chains.clear();
}

absl::StatusOr<std::shared_ptr<ZkWatch>> NameContainer::FetchAndWatch(
    const std::string& conn_str, const std::string& short_name, const std::string& full_name) {
  INFOF(
      "[NameContainer][FetchZkName] fetch name info from zk, shortname: %s, fullname: %s, "
      "connstr: %s",
      short_name, full_name, conn_str);
  absl::StatusOr<std::shared_ptr<ZkConn>> conn = GetZkInstance(conn_str);
  if (!conn.ok()) {
    ERROR("get zk instance error", conn.status());
    return conn.status();
  }
  absl::StatusOr<ChildrenWatchResult> children = (*conn)->GetChildrenWatcher(full_name);
  if (!children.ok()) {
    ERRORF("get children %s instance error, err :%v", full_name, children.status());
    return children.status();
  }
  INFOF("[NameContainer][FetchZkName] get children %s instance success, children :%v", full_name,
        children->children);
  Instances found = ReadInstances(**conn, full_name, children->children, true);
  SetNameBatch(short_name, found.paths, found.records);
  return std::move(children->watch);
}

absl::Status NameContainer::FetchZkName(const std::string& conn_str, const std::string& short_name,
                                        const std::string& full_name) {
  absl::StatusOr<std::shared_ptr<ZkWatch>> watch = FetchAndWatch(conn_str, short_name, full_name);
  if (!watch.ok()) return watch.status();

  std::vector<std::unique_ptr<WatchChain>> finished;
  {
    absl::MutexLock lock(&chains_mu_);
    if (closing_) {
      (*watch)->Cancel(kWatchChainStopped);
      return absl::OkStatus();
    }
    for (auto it = chains_.begin(); it != chains_.end();) {
      if ((*it)->Done()) {
        finished.push_back(std::move(*it));
        it = chains_.erase(it);
      } else {
        ++it;
      }
    }
    chains_.push_back(
        std::make_unique<WatchChain>(*std::move(watch), [this, conn_str, short_name, full_name] {
          return FetchAndWatch(conn_str, short_name, full_name);
        }));
  }
  // Ended chains have nothing left to do, so destroying them returns at once.
  finished.clear();
  return absl::OkStatus();
}

absl::Status NameContainer::FetchZkListName(const std::string& conn_str,
                                            const std::string& short_name,
                                            const std::string& full_name) {
  absl::StatusOr<std::shared_ptr<ZkConn>> conn = GetZkInstance(conn_str);
  if (!conn.ok()) {
    ERROR("[name_container][FetchZkName] get zk instance error, connStr=", conn_str);
    return conn.status();
  }
  absl::StatusOr<std::vector<std::string>> children = (*conn)->ListChildren(full_name);
  if (!children.ok()) {
    ERRORF("[name_container][FetchZkName] get children %s instance error=%v", full_name,
           children.status());
    return children.status();
  }
  Instances found = ReadInstances(**conn, full_name, *children, false);
  SetNameBatch(short_name, found.paths, found.records);
  return absl::OkStatus();
}

}  // namespace naming
