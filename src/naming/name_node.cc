/*
 * Decodes and encodes the NameNodeContent record kept in each instance's ZooKeeper node, and forms
 * the "ip:port" text callers dial.
 */
#include "naming/name_node.h"

namespace naming {

absl::StatusOr<std::shared_ptr<const NameNodeContent>> DecodeNameNode(std::string_view data) {
  auto node = std::make_shared<NameNodeContent>();
  // The partial parse does not log on its own; the required fields are checked here.
  if (!node->ParsePartialFromArray(data.data(), static_cast<int>(data.size()))) {
    return absl::InvalidArgumentError("name node: invalid encoding");
  }
  // A partial parse accepts bytes that lack ip or port, so this check is what rejects them, naming
  // the absent fields.
  if (!node->IsInitialized()) {
    return absl::InvalidArgumentError("name node: missing required fields: " +
                                      node->InitializationErrorString());
  }
  return std::shared_ptr<const NameNodeContent>(std::move(node));
}

std::string EncodeNameNode(const std::string& ip, uint32_t port) {
  NameNodeContent node;
  node.set_ip(ip);
  node.set_port(port);
  return node.SerializeAsString();
}

std::string InstanceAddress(std::string_view ip, uint32_t port) {
  std::string out(ip);
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace naming
