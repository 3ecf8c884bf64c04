// The mounted file systems whose capacity the agent reports: the lines of
// /proc/mounts admitted by the white lists and not refused by the black lists of
// collector.filesys, each block device reported once. Safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "collect/pattern_list.h"
#include "core/config.h"
#include "host/mounts.h"

namespace collect {

struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string read_only;  // "1" when the options begin with "ro,", else "0"

  bool operator==(const MountEntry&) const = default;
};

// The six compiled lists of collector.filesys.
struct MountFilters {
  std::shared_ptr<const PatternList> device_white, device_black;
  std::shared_ptr<const PatternList> point_white, point_black;
  std::shared_ptr<const PatternList> fs_white, fs_black;

  static MountFilters FromConfig(const core::FileSysConfig& fs);
};

// A line is admitted when its device, its mount point or its type matches the
// corresponding white list (so with all white lists empty nothing is), and dropped
// when any of the three matches its black list. A device beginning with "/dev"
// appears once, with the shortest of its mount points (a bind mount of /dev/vda1
// on /mnt/x keeps "/") and the read-only flag of its first line; other devices
// (tmpfs, overlay, ...) appear for every line. File order is kept.
std::vector<MountEntry> SelectMounts(const std::vector<host::MountLine>& lines,
                                     const MountFilters& filters);

// Reads <root>/proc/mounts and selects. Error: the read error.
absl::StatusOr<std::vector<MountEntry>> ListMountPoint(std::string_view root,
                                                       const MountFilters& filters);

}  // namespace collect
