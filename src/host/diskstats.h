// Reader of /proc/diskstats, and the rule that says which line length each kernel
// release writes. Pure parsing plus one read under a root; safe for concurrent use.
//
// Line (words separated by white space):
//   major minor device reads rd_merged rd_sectors rd_ms writes wr_merged wr_sectors
//   wr_ms in_flight io_ms weighted_io_ms [discard x4 (4.18+)] [flush x2 (5.5+)]
// so a line has 14 words before kernel 4.18, 18 words up to 5.4 and 20 from 5.5.
// A line of another length than the running kernel's is not used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "core/clock.h"

namespace host {

struct DiskStats {
  int64_t Major = 0;
  int64_t Minor = 0;
  std::string Device;
  uint64_t ReadRequests = 0;
  uint64_t ReadMerged = 0;
  uint64_t ReadSectors = 0;
  uint64_t MsecRead = 0;
  uint64_t WriteRequests = 0;
  uint64_t WriteMerged = 0;
  uint64_t WriteSectors = 0;
  uint64_t MsecWrite = 0;
  uint64_t IosInProgress = 0;
  uint64_t MsecTotal = 0;
  uint64_t MsecWeightedTotal = 0;
  core::SystemTime TS;  // when the file was read; one time for all lines of a reading

  bool operator==(const DiskStats&) const = default;
};

// Major and minor number of a kernel release.
struct KernelVersion {
  int Major = 0;
  int Minor = 0;

  // True when a /proc/diskstats line of `size` words fits this kernel: 14 words
  // before 4.18, 18 words from 4.18 to 5.4, 20 words from 5.5 on. Otherwise logs
  // ERROR "[util][KernelVersion][Compare] compare kernel version got false,
  // version: M.m, size: N" and gives false.
  bool Compare(size_t size) const;
};

// Major and minor of `release` ("5.10.0-8-amd64" gives 5 and 10). Errors:
// "InValid kernel version: <release>" (fewer than two dot-separated pieces; also
// logged at ERROR), "parse major version: <release> failed, err: <why>",
// "parse minor version: <release> failed, err: <why>" (each piece must be a whole
// decimal number: "4.19-rc1" fails on the minor part).
absl::StatusOr<KernelVersion> GeneKernelVersion(const std::string& release);

// True when a line of `size` words fits the kernel `release`; false (with the log
// lines above) when the release does not parse or the length is not the kernel's.
bool CheckKernelReleaseOf(const std::string& release, size_t size);

// Parses the text of one reading taken at `ts` on a kernel of release `release`
// (as uname gives it). Lines with fewer than four words, lines of devices never
// read from (reads completed "0") and lines whose length does not fit the release
// are skipped, the last with the log lines of CheckKernelReleaseOf. Error: the
// first number that does not parse (the whole reading fails then).
absl::StatusOr<std::vector<DiskStats>> ParseDiskStats(std::string_view text, core::SystemTime ts,
                                                      const std::string& release);

// Takes the time, then reads <root>/proc/diskstats and parses it. Errors:
// "<path> not exists" when the file is missing, the read error, the parse error.
absl::StatusOr<std::vector<DiskStats>> ListDiskStats(std::string_view root,
                                                     const std::string& release);

}  // namespace host
