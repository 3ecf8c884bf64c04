// The fills of the name container from ZooKeeper, and the per-service watch tasks
// that keep a service fresh between the periodic re-reads.
#include <utility>

#include "core/log.h"
#include "naming/name_container.h"
#include "naming/zk_conn.h"

namespace naming {

// One chain of child watches for one service: a task that waits for the current
// watch, reads again and re-arms, until a read fails or the container closes.
struct NameContainer::WatchTask {
  std::thread thread;
  std::shared_ptr<ZkWatch> watch;  // guarded by the container's tasks_mu_
  bool done = false;               // guarded by the container's tasks_mu_
};

namespace {

// The children of one service node, decoded: instance paths and records in the
// server's order. `log_errors` picks the log texts of the watched or plain read.
struct Instances {
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<const NameNodeContent>> records;
};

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

NameContainer::~NameContainer() {
  std::vector<std::unique_ptr<WatchTask>> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    closing_ = true;
    for (auto& task : tasks_) {
      if (task->watch) task->watch->Cancel("name container closed");
    }
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    if (task->thread.joinable()) task->thread.join();
  }
}

absl::StatusOr<std::shared_ptr<ZkWatch>> NameContainer::FetchAndWatch(
    const std::string& conn_str, const std::string& short_name, const std::string& full_name) {
  INFOF("[NameContainer][FetchZkName] fetch name info from zk, shortname: %s, fullname: %s, "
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

bool NameContainer::HoldWatch(WatchTask* task, std::shared_ptr<ZkWatch> watch) {
  std::lock_guard lock(tasks_mu_);
  if (closing_) {
    watch->Cancel("name container closed");
    return false;
  }
  task->watch = std::move(watch);
  return true;
}

absl::Status NameContainer::FetchZkName(const std::string& conn_str,
                                        const std::string& short_name,
                                        const std::string& full_name) {
  absl::StatusOr<std::shared_ptr<ZkWatch>> watch = FetchAndWatch(conn_str, short_name, full_name);
  if (!watch.ok()) return watch.status();

  std::vector<std::unique_ptr<WatchTask>> finished;
  {
    std::lock_guard lock(tasks_mu_);
    if (closing_) {
      (*watch)->Cancel("name container closed");
      return absl::OkStatus();
    }
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    auto task = std::make_unique<WatchTask>();
    WatchTask* raw = task.get();
    raw->watch = *std::move(watch);
    tasks_.push_back(std::move(task));
    raw->thread = std::thread(&NameContainer::RunWatchTask, this, raw, conn_str, short_name,
                              full_name);
  }
  // Ended tasks set `done` as their last step, so joining them returns at once.
  for (auto& t : finished) {
    if (t->thread.joinable()) t->thread.join();
  }
  return absl::OkStatus();
}

void NameContainer::RunWatchTask(WatchTask* task, std::string conn_str, std::string short_name,
                                 std::string full_name) {
  std::shared_ptr<ZkWatch> watch;
  {
    std::lock_guard lock(tasks_mu_);
    watch = task->watch;
  }
  while (true) {
    ZkEvent event = watch->Wait();
    {
      std::lock_guard lock(tasks_mu_);
      if (closing_) break;
    }
    INFO("cat watcher", event);
    absl::StatusOr<std::shared_ptr<ZkWatch>> next = FetchAndWatch(conn_str, short_name, full_name);
    if (!next.ok()) break;  // the chain of watches of this service ends here
    watch = *next;
    if (!HoldWatch(task, std::move(*next))) break;
  }
  std::lock_guard lock(tasks_mu_);
  task->watch.reset();
  task->done = true;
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
