// The running kernel's release as uname reports it, recorded once at start, and the
// check of /proc/diskstats line lengths against it. The record is written once by
// the main task before the history loops start and only read afterwards; reads and
// the write are safe for concurrent use.
#pragma once

#include <cstddef>
#include <string>

#include "absl/status/statusor.h"

namespace limits {

struct KernelVersion {
  int Major = 0;
  int Minor = 0;

  // True when a /proc/diskstats line of `size` words fits this kernel: 14 words
  // before 4.18, 18 words from 4.18 to 5.4, 20 words from 5.5 on. Otherwise logs
  // ERROR "[util][KernelVersion][Compare] compare kernel version got false,
  // version: M.m, size: N" and gives false.
  bool Compare(size_t size) const;
};

// The release field of uname (at most 65 bytes, up to the first NUL).
absl::StatusOr<std::string> UnameRelease();

// Records / reads the process-wide release text (empty until recorded).
void SetReleaseVersion(std::string release);
std::string ReleaseVersion();

// Major and minor of `release` ("5.10.0-8-amd64" gives 5 and 10). Errors:
// "InValid kernel version: <release>" (fewer than two dot-separated pieces; also
// logged at ERROR), "parse major version: <release> failed, err: <why>",
// "parse minor version: <release> failed, err: <why>" (each piece must be a whole
// decimal number: "4.19-rc1" fails on the minor part).
absl::StatusOr<KernelVersion> GeneKernelVersion(const std::string& release);

// False when `release` does not parse, else KernelVersion::Compare(size).
bool CheckKernelReleaseOf(const std::string& release, size_t size);
// CheckKernelReleaseOf with the recorded release.
bool CheckKernelRelease(size_t size);

}  // namespace limits
