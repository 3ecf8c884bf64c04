/*
 * Turns /proc/mounts lines into MountLine records, keeping the first four words of each line and
 * dropping dump and pass.
 */
#include "host/mounts.h"

#include "core/file.h"
#include "core/text.h"
#include "host/root.h"

namespace host {

std::vector<MountLine> ParseMounts(std::string_view text) {
  std::vector<MountLine> out;
  core::ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> w = core::Fields(line);
    // A shorter line is skipped without an error.
    if (w.size() < 4) return true;
    out.push_back(
        MountLine{std::string(w[0]), std::string(w[1]), std::string(w[2]), std::string(w[3])});
    return true;
  });
  return out;
}

absl::StatusOr<std::vector<MountLine>> ReadMounts(std::string_view root) {
  absl::StatusOr<std::string> text = core::ToString(HostPath(root, "/proc/mounts"));
  if (!text.ok()) return text.status();
  return ParseMounts(*text);
}

}  // namespace host
