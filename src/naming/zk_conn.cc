#include "naming/zk_conn.h"

#include <chrono>
#include <map>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"

namespace naming {
namespace {

constexpr std::chrono::milliseconds kSessionTimeout(3000);
// Connecting events after which initZkConn stops waiting, and its pause after
// each of the others.
constexpr int kMaxConnecting = 10;
constexpr std::chrono::seconds kConnectingPause(1);
// GetNode and ListChildren follow at most this many replacement clients, so a
// ZooKeeper that keeps failing cannot hold a caller in an endless chain.
constexpr int kMaxReplacements = 3;

// ZkConnPool and its mutex ZkConnPoolMu. The mutex is held only for a lookup, a
// store or a scan, never while a client connects.
struct ZkConnPool {
  absl::Mutex mu;
  std::map<std::string, std::shared_ptr<ZkConn>> conns ABSL_GUARDED_BY(mu);
};

ZkConnPool& Pool() {
  // Never destroyed: watch and refresh tasks may use it until the process ends.
  static auto* pool = new ZkConnPool();
  return *pool;
}

bool Dead(int state) {
  return state == kStateDisconnected || state == kStateExpired || state == kStateUnknown;
}

// Runs `read` on `conn`, moving to the pool's current client while `conn` has
// given up.
template <typename T, typename Read>
absl::StatusOr<T> ReadThrough(ZkConn* conn, const std::string& path, Read read) {
  if (path.empty()) return absl::InvalidArgumentError("Invalid Path");
  std::shared_ptr<ZkConn> next;  // keeps a replacement alive while it is used
  for (int hop = 0;; ++hop) {
    if (conn->conn->State() != kStateDisconnected || hop == kMaxReplacements) {
      return read(*conn->conn);
    }
    absl::StatusOr<std::string> connstr = getConnstrByConn(conn);
    if (!connstr.ok()) return connstr.status();
    absl::StatusOr<std::shared_ptr<ZkConn>> fresh = GetZkInstance(*connstr);
    if (!fresh.ok()) return fresh.status();
    next = *std::move(fresh);
    conn = next.get();
  }
}

}  // namespace

absl::StatusOr<std::string> ZkConn::GetNode(const std::string& path) {
  return ReadThrough<std::string>(this, path, [&](ZkClient& c) { return c.Get(path); });
}

absl::StatusOr<std::vector<std::string>> ZkConn::ListChildren(const std::string& path) {
  return ReadThrough<std::vector<std::string>>(this, path,
                                               [&](ZkClient& c) { return c.Children(path); });
}

absl::StatusOr<ChildrenWatchResult> ZkConn::GetChildrenWatcher(const std::string& path) {
  return conn->ChildrenW(path);
}

absl::StatusOr<std::shared_ptr<ZkConn>> GetZkInstance(const std::string& connstr) {
  ZkConnPool& pool = Pool();
  std::shared_ptr<ZkConn> found;
  {
    absl::MutexLock lock(&pool.mu);
    auto it = pool.conns.find(connstr);
    if (it != pool.conns.end()) found = it->second;
  }
  if (found && !Dead(found->conn->State())) return found;
  return initZkConn(connstr);
}

absl::StatusOr<std::shared_ptr<ZkConn>> initZkConn(const std::string& connstr) {
  if (connstr.empty()) {
    ERROR("connect zk server failed:connection string is empty");
    return absl::InvalidArgumentError("connection string is empty");
  }
  std::vector<std::string> entries;
  for (std::string_view e : core::Split(connstr, ',')) entries.emplace_back(e);

  absl::StatusOr<std::shared_ptr<ZkClient>> client = ZkClient::Connect(entries, kSessionTimeout);
  if (!client.ok()) {
    ERRORF("connect zk server[\"%s\"] failed:%s", entries, client.status());
    return client.status();
  }
  for (int connecting = 0;;) {
    ZkEvent ev = (*client)->Events().Pop();
    if (ev.state == kStateConnecting) {
      if (connecting == kMaxConnecting - 1) break;
      // Through the clock seam, so tests need not wait. While the process stops the
      // pause is cut short; the count of Connecting events still bounds the wait.
      core::SleepFor(kConnectingPause);
      ++connecting;
      continue;
    }
    if (ev.state == kStateConnected || ev.state == kStateHasSession) {
      auto conn = std::make_shared<ZkConn>(*std::move(client));
      ZkConnPool& pool = Pool();
      std::shared_ptr<ZkConn> previous;  // released outside the lock: it may close a client
      {
        absl::MutexLock lock(&pool.mu);
        std::shared_ptr<ZkConn>& slot = pool.conns[connstr];
        previous = std::move(slot);
        slot = conn;
      }
      return conn;
    }
    if (ev.state == kStateDisconnected) {
      // The client gave up without an error value of its own; the log line shows
      // the absent value the way a missing operand prints.
      ERRORF("connect zk server:[\"%s\"] failed:%s", entries, "%!s(<nil>)");
      return absl::UnavailableError(core::Sprintf("connect zk server[\"%s\"] failed", entries));
    }
    std::string text = core::Sprintf("connect zk server:[\"%s\"] failed, state [\"%s\"]", entries,
                                     StateName(ev.state));
    ERROR(text);
    return absl::UnavailableError(text);
  }
  (*client)->Close();
  ERRORF("connect zk server:[\"%s\"] timeout 10s", entries);
  return absl::DeadlineExceededError(
      core::Sprintf("connect zk server[\"%s\"] timeout 10s", entries));
}

absl::StatusOr<std::string> getConnstrByConn(const ZkConn* conn) {
  ZkConnPool& pool = Pool();
  absl::MutexLock lock(&pool.mu);
  for (const auto& [connstr, stored] : pool.conns) {
    if (stored.get() == conn) return connstr;
  }
  return absl::NotFoundError("get connstr fail, conn is Invalid");
}

std::vector<std::string> ZkConnPoolKeys() {
  ZkConnPool& pool = Pool();
  absl::MutexLock lock(&pool.mu);
  std::vector<std::string> keys;
  for (const auto& [connstr, conn] : pool.conns) keys.push_back(connstr);
  return keys;
}

}  // namespace naming
