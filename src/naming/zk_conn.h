// The ZooKeeper session layer: one live client per connection string, created on
// first use, cached in the process-wide ZkConnPool and replaced when it is found
// dead. It only reads: a node's data, a node's children, and children with a
// one-shot child watch. Used by the name service; safe for concurrent use.
//
// Connection string: the configured `zk` text, server entries joined by ","; each
// entry is "host:port" or a bare host (port 2181). The pool key is the whole text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "naming/zk_client.h"

namespace naming {

// One client. Shared by reference; any task may use it.
struct ZkConn {
  explicit ZkConn(std::shared_ptr<ZkClient> client) : conn(std::move(client)) {}

  // The node's data. An empty path fails with "Invalid Path". When the client has
  // given up (Disconnected), the read goes through the client now stored for the
  // same connection string, connecting a new one if needed; errors of that are
  // returned ("get connstr fail, conn is Invalid" when this client is no longer the
  // stored one). Other read errors are the client's, unchanged.
  absl::StatusOr<std::string> GetNode(const std::string& path);
  // The child names, last path component only, in the server's order. Same rules
  // as GetNode.
  absl::StatusOr<std::vector<std::string>> ListChildren(const std::string& path);
  // The child names, the node's status and a one-shot child watch, straight from
  // this client (the client itself rejects an empty or malformed path).
  absl::StatusOr<ChildrenWatchResult> GetChildrenWatcher(const std::string& path);

  const std::shared_ptr<ZkClient> conn;
};

// The cached client for `connstr` unless it is missing or in state Disconnected,
// Expired or Unknown; otherwise initZkConn(connstr).
absl::StatusOr<std::shared_ptr<ZkConn>> GetZkInstance(const std::string& connstr);

// Connects a new client for `connstr` and stores it in the pool (replacing the
// entry). Waits for its state events: a Connecting event costs a 1 s pause (through
// core::SleepFor, so a test clock replaces it), the tenth ends the wait with
// "connect zk server[\"[...]\"] timeout 10s". Every failure is logged at ERROR; the
// texts name the entry list as "[a:1 b:2]".
absl::StatusOr<std::shared_ptr<ZkConn>> initZkConn(const std::string& connstr);

// The connection string under which `conn` itself (identity) is stored, or
// "get connstr fail, conn is Invalid".
absl::StatusOr<std::string> getConnstrByConn(const ZkConn* conn);

// The connection strings in the pool (for inspection).
std::vector<std::string> ZkConnPoolKeys();

}  // namespace naming
