// The running kernel's release as uname reports it, recorded once at start by the
// main task before the history loops start and only read afterwards (the disk
// history reads /proc/diskstats in the layout of this release). Reads and the write
// are safe for concurrent use.
#pragma once

#include <string>

#include "absl/status/statusor.h"

namespace limits {

// The release field of uname (at most 65 bytes, up to the first NUL).
absl::StatusOr<std::string> UnameRelease();

// Records / reads the process-wide release text (empty until recorded).
void SetReleaseVersion(std::string release);
std::string ReleaseVersion();

}  // namespace limits
