// Test fixture: a real ZooKeeper server (Debian's zookeeper package) on 127.0.0.1
// and a free port, with a temporary data directory, plus a small writing client to
// create and delete nodes. Used from test threads; each object is used by one
// thread at a time.
//
// Typical use:
//   absl::StatusOr<test::ZkServer*> zk = test::SharedZkServer();
//   ASSERT_TRUE(zk.ok()) << zk.status();
//   auto admin = test::ZkAdmin::Connect((*zk)->connect_string());
//   ASSERT_TRUE(test::CreateInstanceNode(**admin, "/svc", "a", "10.0.0.5", 9000).ok());
//
// The server runs as `java ... org.apache.zookeeper.server.ZooKeeperServerMain` in
// a process group of its own, under a small shell watchdog that ends it when the
// test process goes away, so a crashed test never leaves a server behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

typedef struct _zhandle zhandle_t;

namespace test {

class ZkServer {
 public:
  // Starts a standalone server (tick 500 ms, so sessions of 1 s to 10 s are
  // accepted) on `port` (0: a free one) and waits until it serves requests (at most
  // 30 s).
  static absl::StatusOr<std::unique_ptr<ZkServer>> Start(uint16_t port = 0);
  // Stops the server and removes its directory.
  ~ZkServer();
  ZkServer(const ZkServer&) = delete;
  ZkServer& operator=(const ZkServer&) = delete;

  // "127.0.0.1:<port>".
  std::string connect_string() const;
  uint16_t port() const { return port_; }
  const std::string& dir() const { return dir_; }
  bool running() const { return pid_ > 0; }

  // Ends the server process group (SIGTERM, then SIGKILL after 10 s); data stays.
  void Stop();
  // Starts it again on the same port with the same data (sessions survive until
  // they time out) and waits until it answers.
  absl::Status Restart();

 private:
  ZkServer(std::string dir, uint16_t port) : dir_(std::move(dir)), port_(port) {}
  absl::Status Launch();

  std::string dir_;
  uint16_t port_;
  pid_t pid_ = -1;        // the watchdog shell, leader of the group
  int watchdog_fd_ = -1;  // write end of the watchdog's stdin
};

// The test binary's server: started on first use, stopped when the tests end.
absl::StatusOr<ZkServer*> SharedZkServer();

// A writing client for tests (the agent itself only reads).
class ZkAdmin {
 public:
  // Connects and waits for the session (at most 10 s).
  static absl::StatusOr<std::unique_ptr<ZkAdmin>> Connect(const std::string& connect_string);
  ~ZkAdmin();
  ZkAdmin(const ZkAdmin&) = delete;
  ZkAdmin& operator=(const ZkAdmin&) = delete;

  // Creates `path` with `data`; missing parents are created as empty persistent
  // nodes. An ephemeral node ends with this client's session.
  absl::Status Create(const std::string& path, std::string_view data = {}, bool ephemeral = false);
  absl::Status Set(const std::string& path, std::string_view data);
  // Deletes `path` and everything under it in one transaction, so watchers see the
  // whole tree vanish at once; a missing node is not an error.
  absl::Status Delete(const std::string& path);
  absl::StatusOr<std::vector<std::string>> Children(const std::string& path);
  bool Exists(const std::string& path);

 private:
  explicit ZkAdmin(zhandle_t* zh) : zh_(zh) {}
  void CollectTree(const std::string& path, std::vector<std::string>* out);
  zhandle_t* zh_;
};

// Creates the instance node `service_path`/`child` holding the NameNodeContent of
// `ip` and `port` (ephemeral unless told otherwise).
absl::Status CreateInstanceNode(ZkAdmin& zk, const std::string& service_path,
                                const std::string& child, const std::string& ip, uint32_t port,
                                bool ephemeral = true);

// A node path no other test of this process uses: "/t<pid>_<n>_<name>".
std::string UniquePath(std::string_view name);

// A loopback port where nothing listens right now (connections are refused).
absl::StatusOr<uint16_t> FreePort();

}  // namespace test
