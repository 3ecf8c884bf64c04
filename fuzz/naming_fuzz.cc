// Target for the record of a name node, read from ZooKeeper: what decodes must
// encode and decode again to the same instance.
#include <cstdio>
#include <string_view>

#include "fuzz_target.h"
#include "naming/name_node.h"

AGENT_FUZZ_TARGET(name_node) {
  auto node = naming::DecodeNameNode(data);
  if (!node.ok()) return;
  const std::string encoded = naming::EncodeNameNode((*node)->ip(), (*node)->port());
  auto again = naming::DecodeNameNode(encoded);
  if (!again.ok() || (*again)->ip() != (*node)->ip() || (*again)->port() != (*node)->port()) {
    std::fprintf(stderr, "an encoded name node does not read back\n");
    __builtin_trap();
  }
}
