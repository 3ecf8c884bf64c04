// The ZooKeeper client the session layer stands on: a thin layer over the
// ZooKeeper C library (libzookeeper_mt) that gives it a bounded connection life.
//
// The C library reconnects forever and spins on servers that refuse, so this layer
// does the dialling itself and hands the library only a server that has just
// accepted a TCP connection. The rules it keeps:
//   - At connect every host of the list is resolved; each address is one server.
//     A host that does not resolve fails the whole connect.
//   - The servers are tried once each in random order, with a 1 s dial time-out.
//     Each try puts a Connecting event on the event queue.
//   - When no server took the connection (at start: any server; after losing an
//     established one: any other server, and with a single server none), the
//     client pauses 1 s, moves to Disconnected and stops for good: pending reads
//     fail, every armed watch gets its NotWatching event, and the event queue is
//     closed (a reader of a closed queue sees Disconnected).
//   - A session the server expired moves the client to Expired, also for good.
// Reads have no deadline of their own: they end when the server answers or when
// the connection they were sent on is lost.
//
// Thread safety: every operation of ZkClient is safe for concurrent use. The C
// library writes its own diagnostics to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "naming/zk_events.h"
#include "naming/zk_names.h"

namespace naming {

// The status record of a node, as the server sends it.
struct ZkStat {
  int64_t czxid = 0;
  int64_t mzxid = 0;
  int64_t ctime = 0;  // ms since the epoch
  int64_t mtime = 0;
  int32_t version = 0;
  int32_t cversion = 0;
  int32_t aversion = 0;
  int64_t ephemeral_owner = 0;
  int32_t data_length = 0;
  int32_t num_children = 0;
  int64_t pzxid = 0;
};

struct ChildrenWatchResult {
  std::vector<std::string> children;
  ZkStat stat;
  std::shared_ptr<ZkWatch> watch;
};

// One client: its own session task and, once a server took it, one C library
// handle. Owned through std::shared_ptr; the last owner's release closes it.
class ZkClient {
 public:
  struct Options {
    std::chrono::milliseconds session_timeout{3000};
    std::chrono::milliseconds dial_timeout{1000};
    // Pause after a pass over the servers in which none took the connection.
    std::chrono::milliseconds give_up_pause{1000};
    // How long a server that took the TCP connection has to establish the session.
    std::chrono::milliseconds handshake_wait{2000};
  };

  // Resolves every entry of `servers` (see ParseServerEntry) and starts connecting
  // in the background. Errors: an entry that does not parse, or "lookup <host>:
  // <resolver message>" for a host that does not resolve; nothing is started then.
  static absl::StatusOr<std::shared_ptr<ZkClient>> Connect(
      const std::vector<std::string>& servers, std::chrono::milliseconds session_timeout);
  static absl::StatusOr<std::shared_ptr<ZkClient>> Connect(const std::vector<std::string>& servers,
                                                           const Options& options);
  ~ZkClient();
  ZkClient(const ZkClient&) = delete;
  ZkClient& operator=(const ZkClient&) = delete;

  // State events (Connecting per dial, Connected and HasSession when the session is
  // established). Nobody has to read them.
  ZkEventQueue& Events();
  // The current state code.
  int State() const;
  // The resolved servers as "ip:port", in resolution order.
  std::vector<std::string> Servers() const;

  // The node's data. Errors are the client's texts ("zk: node does not exist",
  // "zk: connection closed", "zk: invalid path", ...).
  absl::StatusOr<std::string> Get(const std::string& path);
  // The child names (last path component), in the server's order.
  absl::StatusOr<std::vector<std::string>> Children(const std::string& path);
  // The child names and the node's status, and a one-shot watch on its children.
  absl::StatusOr<ChildrenWatchResult> ChildrenW(const std::string& path);

  // Ends the client: state Disconnected, pending reads fail, watches are dropped,
  // the event queue is closed. Idempotent; waits for the session task to end.
  void Close();

  // The inside shared with the C library's callbacks and the session task
  // (naming/zk_core.h).
  struct Core;

 private:
  explicit ZkClient(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace naming
