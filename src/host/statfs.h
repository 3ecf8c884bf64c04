// File-system statistics of a mounted file system (the statfs call). Safe for
// concurrent use. Note that statfs on a network file system whose server is gone
// can block until the server answers.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"

namespace host {

// The figures of statfs, in the kernel's units: blocks of Frsize bytes, inodes.
struct FsStats {
  uint64_t Blocks = 0;
  uint64_t Bfree = 0;   // free blocks
  uint64_t Bavail = 0;  // free blocks available to unprivileged users
  uint64_t Frsize = 0;  // fragment size in bytes
  uint64_t Files = 0;   // total inodes
  uint64_t Ffree = 0;   // free inodes
};

// statfs on `path`. Error: "statfs <path>: <errno text>".
absl::StatusOr<FsStats> StatFs(const std::string& path);

}  // namespace host
