#include "host/diskstats.h"

#include "core/file.h"
#include "core/text.h"
#include "host/number.h"
#include "host/root.h"

namespace host {

absl::StatusOr<std::vector<DiskStats>> ParseDiskStats(std::string_view text, core::SystemTime ts,
                                                      const LineSizeCheck& fits) {
  std::vector<DiskStats> out;
  absl::Status error;
  core::ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> w = core::Fields(line);
    if (w.size() < 4) return true;
    // A device that has never been read from (an unused loop or ram device) is
    // not tracked.
    if (w[3] == "0") return true;
    if (!fits(w.size())) return true;
    // Checked by the layout rule above in practice; kept so that a permissive
    // check can never make the indexing below run off the line.
    if (w.size() < 14) return true;
    DiskStats d;
    absl::StatusOr<int64_t> major = ParseInt(w[0]);
    absl::StatusOr<int64_t> minor = ParseInt(w[1]);
    if (!major.ok()) {
      error = major.status();
      return false;
    }
    if (!minor.ok()) {
      error = minor.status();
      return false;
    }
    d.Major = *major;
    d.Minor = *minor;
    d.Device = std::string(w[2]);
    uint64_t* slots[] = {&d.ReadRequests,  &d.ReadMerged,  &d.ReadSectors,      &d.MsecRead,
                         &d.WriteRequests, &d.WriteMerged, &d.WriteSectors,     &d.MsecWrite,
                         &d.IosInProgress, &d.MsecTotal,   &d.MsecWeightedTotal};
    for (size_t i = 0; i < 11; ++i) {
      absl::StatusOr<uint64_t> n = ParseUint(w[3 + i]);
      if (!n.ok()) {
        error = n.status();
        return false;
      }
      *slots[i] = *n;
    }
    d.TS = ts;
    out.push_back(std::move(d));
    return true;
  });
  if (!error.ok()) return error;
  return out;
}

absl::StatusOr<std::vector<DiskStats>> ListDiskStats(std::string_view root,
                                                     const LineSizeCheck& fits) {
  core::SystemTime ts = core::Now();
  const std::string path = HostPath(root, "/proc/diskstats");
  if (!core::IsExist(path)) return absl::NotFoundError(path + " not exists");
  absl::StatusOr<std::string> text = core::ToString(path);
  if (!text.ok()) return text.status();
  return ParseDiskStats(*text, ts, fits);
}

}  // namespace host
