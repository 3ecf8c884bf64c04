// Reader of /proc/diskstats. Pure parsing plus one read under a root; safe for
// concurrent use.
//
// Line (words separated by white space):
//   major minor device reads rd_merged rd_sectors rd_ms writes wr_merged wr_sectors
//   wr_ms in_flight io_ms weighted_io_ms [discard x4 (4.18+)] [flush x2 (5.5+)]
// so a line has 14 words before kernel 4.18, 18 words up to 5.4 and 20 from 5.5.
#pragma once

#include <cstdint>
#include <functional>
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

// Says whether a line of the given word count fits the running kernel.
using LineSizeCheck = std::function<bool(size_t words)>;

// Parses the text of one reading taken at `ts`. Lines with fewer than four words,
// lines of devices never read from (reads completed "0") and lines that `fits`
// refuses are skipped. Error: the first counter that does not parse (the whole
// reading fails then).
absl::StatusOr<std::vector<DiskStats>> ParseDiskStats(std::string_view text, core::SystemTime ts,
                                                      const LineSizeCheck& fits);

// Takes the time, then reads <root>/proc/diskstats and parses it. Errors:
// "<path> not exists" when the file is missing, the read error, the parse error.
absl::StatusOr<std::vector<DiskStats>> ListDiskStats(std::string_view root,
                                                     const LineSizeCheck& fits);

}  // namespace host
