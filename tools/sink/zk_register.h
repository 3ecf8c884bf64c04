// agent-sink's entry in the name service: one ephemeral sequential child
// ("sink-<seq>") under each given service path, holding a NameNodeContent record
// with the sink's address. The children vanish when the session ends. Used by the
// main thread only.
#pragma once

// The synchronous calls of the multi-threaded client are declared only with THREADED.
#ifndef THREADED
#define THREADED
#endif
#include <zookeeper/zookeeper.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace sink {

class ZkRegistration {
 public:
  // Connects to `hosts` (waiting at most `timeout` for the session), creates the
  // missing nodes of each path and one child holding the record of `ip`:`port`.
  static absl::StatusOr<std::unique_ptr<ZkRegistration>> Register(
      const std::string& hosts, const std::vector<std::string>& paths, const std::string& ip,
      uint32_t port, std::chrono::milliseconds timeout);
  ~ZkRegistration();  // closes the session, which removes the children at once
  ZkRegistration(const ZkRegistration&) = delete;
  ZkRegistration& operator=(const ZkRegistration&) = delete;

  // The session has expired: the children are gone and a new registration is needed.
  bool Expired() const;
  const std::vector<std::string>& nodes() const { return nodes_; }

 private:
  explicit ZkRegistration(zhandle_t* zh) : zh_(zh) {}
  absl::Status CreateParents(const std::string& path);

  zhandle_t* zh_;
  std::vector<std::string> nodes_;
};

}  // namespace sink
