/*
 * Connects to ZooKeeper and, once the session is up, creates each path's missing persistent nodes
 * and then an ephemeral sequential child holding the serialized address record. The handle belongs
 * to the ZkRegistration, and its destructor closes it, so the children last as long as that
 * object.
 */
#include "zk_register.h"

#include <thread>

#include "name_node.pb.h"

namespace sink {
namespace {

// Session events are ignored here; Expired() polls the handle state instead.
void IgnoreEvents(zhandle_t*, int, int, const char*, void*) {}

absl::Status ZkError(const std::string& what, int rc) {
  return absl::UnavailableError(what + ": " + zerror(rc));
}

}  // namespace

absl::StatusOr<std::unique_ptr<ZkRegistration>> ZkRegistration::Register(
    const std::string& hosts, const std::vector<std::string>& paths, const std::string& ip,
    uint32_t port, std::chrono::milliseconds timeout) {
  zoo_set_debug_level(ZOO_LOG_LEVEL_ERROR);
  zhandle_t* zh = zookeeper_init(hosts.c_str(), IgnoreEvents, 10000, nullptr, nullptr, 0);
  if (zh == nullptr) return absl::InvalidArgumentError("zookeeper_init failed for \"" + hosts + "\"");
  // The object owns the handle before the wait starts, so every early return below closes the
  // session through the destructor.
  std::unique_ptr<ZkRegistration> reg(new ZkRegistration(zh));

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 20 ms until the session connects or the deadline passes.
  while (zoo_state(zh) != ZOO_CONNECTED_STATE) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return absl::DeadlineExceededError("no ZooKeeper session with " + hosts);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  nameservice::NameNodeContent record;
  record.set_ip(ip);
  record.set_port(port);
  const std::string data = record.SerializeAsString();
  for (const std::string& path : paths) {
    if (absl::Status st = reg->CreateParents(path); !st.ok()) return st;
    const std::string prefix = path + "/sink-";
    // The 32 extra bytes leave room for the sequence suffix, since zoo_create writes the created
    // name here.
    std::vector<char> created(prefix.size() + 32);
    int rc = zoo_create(zh, prefix.c_str(), data.data(), static_cast<int>(data.size()),
                        &ZOO_OPEN_ACL_UNSAFE, ZOO_EPHEMERAL_SEQUENTIAL, created.data(),
                        static_cast<int>(created.size()));
    if (rc != ZOK) return ZkError("create " + prefix, rc);
    reg->nodes_.emplace_back(created.data());
  }
  return reg;
}

absl::Status ZkRegistration::CreateParents(const std::string& path) {
  // "/a/b/c": create "/a", "/a/b", "/a/b/c", each unless it exists.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // For "/a/b", pos 2 yields "/a" and pos 4 (the end) yields "/a/b".
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string node = path.substr(0, pos);
    int rc = zoo_create(zh_, node.c_str(), nullptr, -1, &ZOO_OPEN_ACL_UNSAFE, ZOO_PERSISTENT,
                        nullptr, 0);
    if (rc != ZOK && rc != ZNODEEXISTS) return ZkError("create " + node, rc);
  }
  return absl::OkStatus();
}

bool ZkRegistration::Expired() const { return zoo_state(zh_) == ZOO_EXPIRED_SESSION_STATE; }

ZkRegistration::~ZkRegistration() { zookeeper_close(zh_); }

}  // namespace sink
