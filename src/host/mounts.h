// Reader of /proc/mounts. Pure parsing plus one read under a root; safe for
// concurrent use.
//
// Line: device mount-point fs-type options dump pass (words separated by white
// space; the kernel writes spaces inside names as "\040", kept as they are).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace host {

struct MountLine {
  std::string device;
  std::string mount_point;
  std::string fs_type;
  std::string options;
};

// The lines with at least four words, in file order.
std::vector<MountLine> ParseMounts(std::string_view text);

// Reads <root>/proc/mounts. Error: the read error.
absl::StatusOr<std::vector<MountLine>> ReadMounts(std::string_view root);

}  // namespace host
