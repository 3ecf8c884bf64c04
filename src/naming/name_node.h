// The record each service instance keeps in its ZooKeeper node, NameNodeContent,
// in the standard protobuf encoding:
//
//   record   = { field }
//   ip       = 0x0A len bytes        (field 1, required text)
//   port     = 0x50 varint           (field 10, required unsigned 32-bit)
//   reserved = 0xA2 0x01 len bytes   (field 20, optional, carried along)
//
// Unknown fields are skipped. Pure functions, safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "name_node.pb.h"

namespace naming {

using NameNodeContent = nameservice::NameNodeContent;

// Decodes node data. Errors: "name node: invalid encoding" for bytes that are not a
// record, "name node: missing required fields: <names>" when ip or port is absent.
absl::StatusOr<std::shared_ptr<const NameNodeContent>> DecodeNameNode(std::string_view data);

// The encoding of an instance at `ip` and `port`.
std::string EncodeNameNode(const std::string& ip, uint32_t port);

// The address of an instance as its callers dial it: "ip:port".
std::string InstanceAddress(std::string_view ip, uint32_t port);
inline std::string InstanceAddress(const NameNodeContent& node) {
  return InstanceAddress(node.ip(), node.port());
}

}  // namespace naming
