/*
 * Parses /proc/diskstats into DiskStats records, checking each line's word count against the count
 * the running kernel's release writes. ParseDiskStats calls CheckKernelReleaseOf for each line.
 * That function parses the release with GeneKernelVersion and compares through
 * KernelVersion::Compare and DiskstatsWords. A length mismatch skips the line with an error log,
 * while a number that does not parse fails the whole reading. ListDiskStats takes one timestamp
 * before reading and stamps every record with it.
 */
#include "host/diskstats.h"

#include <cstdint>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "host/number.h"
#include "host/root.h"

namespace host {
namespace {

// The words per line that a kernel writes. Every count is at least the 14 words
// that ParseDiskStats indexes.
size_t DiskstatsWords(const KernelVersion& v) {
  // For example, 3.10 and 4.17 give 14, 4.18 and 5.4 give 18, and 5.5 and 6.1 give 20.
  if (v.Major < 4 || (v.Major == 4 && v.Minor <= 17)) return 14;
  if ((v.Major == 4 && v.Minor >= 18) || (v.Major == 5 && v.Minor <= 4)) return 18;
  return 20;
}

// One piece of a release as a whole decimal number in the range of int.
absl::StatusOr<int> VersionPiece(std::string_view piece) {
  absl::StatusOr<int64_t> n = ParseInt(piece);
  if (!n.ok()) return n.status();
  // Bounded to 32 bits because KernelVersion holds plain ints.
  if (*n < INT32_MIN || *n > INT32_MAX) return absl::OutOfRangeError("value out of range");
  return static_cast<int>(*n);
}

}  // namespace

bool KernelVersion::Compare(size_t size) const {
  // Only an exact match passes; a 20-word line on a 5.4 kernel is rejected and logged.
  if (size == DiskstatsWords(*this)) return true;
  ERRORF("[util][KernelVersion][Compare] compare kernel version got false, version: %s, size: %d",
         core::Sprintf("%d.%d", Major, Minor), size);
  return false;
}

absl::StatusOr<KernelVersion> GeneKernelVersion(const std::string& release) {
  // Only the first two pieces are read: "5.10.0-8-amd64" splits into "5", "10" and "0-8-amd64",
  // and the third is ignored.
  std::vector<std::string_view> pieces = core::Split(release, '.');
  if (pieces.size() < 2) {
    ERRORF("[sys][CheckKernelRelease] InValid kernel version: %s, Parse failed when split\n",
           release);
    return absl::InvalidArgumentError("InValid kernel version: " + release);
  }
  absl::StatusOr<int> major = VersionPiece(pieces[0]);
  if (!major.ok()) {
    return absl::InvalidArgumentError(core::Sprintf("parse major version: %s failed, err: %s",
                                                    release, major.status().message()));
  }
  absl::StatusOr<int> minor = VersionPiece(pieces[1]);
  if (!minor.ok()) {
    return absl::InvalidArgumentError(core::Sprintf("parse minor version: %s failed, err: %s",
                                                    release, minor.status().message()));
  }
  return KernelVersion{*major, *minor};
}

bool CheckKernelReleaseOf(const std::string& release, size_t size) {
  absl::StatusOr<KernelVersion> v = GeneKernelVersion(release);
  if (!v.ok()) return false;
  return v->Compare(size);
}

absl::StatusOr<std::vector<DiskStats>> ParseDiskStats(std::string_view text, core::SystemTime ts,
                                                      const std::string& release) {
  std::vector<DiskStats> out;
  absl::Status error;
  core::ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> w = core::Fields(line);
    // A line of fewer than four words cannot hold the reads field tested next.
    if (w.size() < 4) return true;
    // A device that has never been read from (an unused loop or ram device) is
    // not tracked.
    if (w[3] == "0") return true;
    // Every length a kernel writes holds the 14 words read below.
    if (!CheckKernelReleaseOf(release, w.size())) return true;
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
    // The 11 slots take words 3 to 13 in file order; words past 13 (the discard and flush counts)
    // are not read.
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
  // A number that failed to parse returns its error here, and no partial list is returned.
  if (!error.ok()) return error;
  return out;
}

absl::StatusOr<std::vector<DiskStats>> ListDiskStats(std::string_view root,
                                                     const std::string& release) {
  // The time is taken before the read and shared by every line of this reading.
  core::SystemTime ts = core::Now();
  const std::string path = HostPath(root, "/proc/diskstats");
  if (!core::IsExist(path)) return absl::NotFoundError(path + " not exists");
  absl::StatusOr<std::string> text = core::ToString(path);
  if (!text.ok()) return text.status();
  return ParseDiskStats(*text, ts, release);
}

}  // namespace host
