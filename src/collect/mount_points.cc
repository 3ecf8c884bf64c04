/*
 * Filters the parsed lines of the mounts file through six compiled pattern lists and folds
 * repeated block devices into one entry. FromConfig compiles the lists through the shared cache,
 * SelectMounts applies them, and ListMountPoint reads the file first and then applies them.
 */
#include "collect/mount_points.h"

#include <unordered_map>

namespace collect {

MountFilters MountFilters::FromConfig(const core::FileSysConfig& fs) {
  MountFilters f;
  f.device_white = CompiledList(fs.mountDevice.whitelist);
  f.device_black = CompiledList(fs.mountDevice.blacklist);
  f.point_white = CompiledList(fs.mountPoint.whitelist);
  f.point_black = CompiledList(fs.mountPoint.blacklist);
  f.fs_white = CompiledList(fs.fileSystem.whitelist);
  f.fs_black = CompiledList(fs.fileSystem.blacklist);
  return f;
}

std::vector<MountEntry> SelectMounts(const std::vector<host::MountLine>& lines,
                                     const MountFilters& f) {
  std::vector<MountEntry> out;
  std::unordered_map<std::string, size_t> dev_index;  // "/dev..." device -> entry
  for (const host::MountLine& l : lines) {
    // A line is admitted by a match in any one white list; an empty white list matches nothing.
    bool admitted = CheckRegexpList(l.device, *f.device_white, true) ||
                    CheckRegexpList(l.mount_point, *f.point_white, true) ||
                    CheckRegexpList(l.fs_type, *f.fs_white, true);
    if (!admitted) continue;
    // CheckRegexpList with false is true when nothing matches, so negating it means a black-list
    // match on any one field refuses the line.
    bool refused = !CheckRegexpList(l.device, *f.device_black, false) ||
                   !CheckRegexpList(l.mount_point, *f.point_black, false) ||
                   !CheckRegexpList(l.fs_type, *f.fs_black, false);
    if (refused) continue;
    // Only the first option is tested, and only when a comma follows it.
    std::string ro = l.options.size() >= 3 && l.options.compare(0, 3, "ro,") == 0 ? "1" : "0";
    if (l.device.compare(0, 4, "/dev") == 0) {
      auto it = dev_index.find(l.device);
      if (it != dev_index.end()) {
        MountEntry& e = out[it->second];
        // Keeps the shorter mount point; the read-only flag stays the one from the device's first
        // line.
        if (l.mount_point.size() < e.mount_point.size()) e.mount_point = l.mount_point;
        continue;
      }
      dev_index.emplace(l.device, out.size());
    }
    out.push_back(MountEntry{l.device, l.mount_point, std::move(ro)});
  }
  return out;
}

absl::StatusOr<std::vector<MountEntry>> ListMountPoint(std::string_view root,
                                                       const MountFilters& filters) {
  absl::StatusOr<std::vector<host::MountLine>> lines = host::ReadMounts(root);
  if (!lines.ok()) return lines.status();
  return SelectMounts(*lines, filters);
}

}  // namespace collect
